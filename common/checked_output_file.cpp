/*
 * Writes a file through an ostream whose buffer hands each byte to the descriptor, and turns a
 * failed write, flush or close into a status. The errno of the first failure is kept in m_error,
 * and every later status repeats it through reported(). The descriptor, buffer and stream live in
 * a heap Output, so their addresses stay fixed when the file object moves.
 */
#include "common/checked_output_file.hpp"

#include "common/sink_buffer.hpp"
#include "support/atomic_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kelzort {

// The buffer's callback captures this Output, which is why it is held by unique_ptr: a move of
// CheckedOutputFile moves only the pointer. The members are declared fd, buffer, stream because
// each is built from the one before.
struct CheckedOutputFile::Output {
    explicit Output(int descriptor)
        : fd(descriptor), buffer([this](const char *data, size_t size) { return support::write_all(fd, data, size); }),
          stream(&buffer)
    {}
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    ~Output()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }

    int fd;
    SinkBuffer buffer;
    std::ostream stream;
};

CheckedOutputFile::CheckedOutputFile(std::string path, std::unique_ptr<Output> output)
    : m_path(std::move(path)), m_output(std::move(output))
{}

CheckedOutputFile::CheckedOutputFile(CheckedOutputFile &&other) noexcept = default;
CheckedOutputFile &CheckedOutputFile::operator=(CheckedOutputFile &&other) noexcept = default;
CheckedOutputFile::~CheckedOutputFile() = default;

Expected<CheckedOutputFile> CheckedOutputFile::open(const std::string &path, Mode mode)
{
    const int fd = support::open_output(path, O_CREAT | ((Mode::APPEND == mode) ? O_APPEND : O_TRUNC));
    if (fd < 0) {
        return KELZO_OPEN_FILE_FAILURE;
    }
    return CheckedOutputFile(path, std::make_unique<Output>(fd));
}

std::ostream &CheckedOutputFile::stream() { return m_output->stream; }

kelzo_status CheckedOutputFile::reported() const
{
    if (0 == m_error) {
        return KELZO_SUCCESS;
    }
    // Set again on every call, so a close that succeeds after a failed flush still leaves that
    // flush's cause (say ENOSPC) in errno.
    errno = m_error;
    return KELZO_FILE_OPERATION_FAILURE;
}

kelzo_status CheckedOutputFile::flush()
{
    if ((nullptr != m_output) && (m_output->fd >= 0) && (0 == m_error)) {
        m_output->stream.flush();
        if (m_output->buffer.failed() || !m_output->stream.good()) {
            m_error = m_output->buffer.failed() ? m_output->buffer.error() : EIO;
        }
    }
    return reported();
}

kelzo_status CheckedOutputFile::close()
{
    if ((nullptr != m_output) && (m_output->fd >= 0)) {
        (void)flush();
        // The close may report a write that failed on its way (a network file system).
        const int fd = m_output->fd;
        // Cleared before ::close, so neither a second close() nor ~Output closes the descriptor
        // again.
        m_output->fd = -1;
        if ((0 != ::close(fd)) && (0 == m_error)) {
            m_error = errno;
        }
    }
    return reported();
}

} // namespace kelzort
