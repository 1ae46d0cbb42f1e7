/*
 * Reads a whole file the program is handed, opened without blocking and checked before any byte is
 * read. open() sets the descriptor and records the size and cap in the status, and read() then
 * fills exactly that many bytes and closes. The first failing step is kept in the status, and
 * later calls return it unchanged.
 */
#include "support/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelzort {
namespace support {

bool ReadFileStatus::missing() const { return (OPEN == step) && (ENOENT == error); }

std::string ReadFileStatus::reason() const
{
    switch (step) {
    case OPEN:
        return std::strerror(error);
    case NOT_REGULAR:
        return (EISDIR == error) ? "is a directory" : "not a regular file";
    case TOO_LARGE:
        return "file of " + std::to_string(size) + " bytes is larger than " + std::to_string(max_size);
    case READ:
        return (0 == error) ? "file shrank while being read" : std::string("read failed: ") + std::strerror(error);
    default:
        return "";
    }
}

std::string ReadFileStatus::describe(const std::string &path) const
{
    return (cannot_open() ? "cannot open '" : "cannot read '") + path + "': " + reason();
}

// The moved-from object holds -1, so its destructor closes nothing.
RegularFile::RegularFile(RegularFile &&other) noexcept : m_fd(other.m_fd), m_status(other.m_status) { other.m_fd = -1; }

RegularFile::~RegularFile() { close(); }

void RegularFile::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

ReadFileStatus RegularFile::open(const std::string &path, uint64_t max_size)
{
    close();
    m_status = ReadFileStatus{};
    m_status.max_size = max_size;
    // O_NONBLOCK keeps a FIFO's open from waiting for a writer. fstat then checks the very file
    // that was opened, not the path again.
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat info {};
    if ((m_fd < 0) || (0 != ::fstat(m_fd, &info))) {
        m_status.step = ReadFileStatus::OPEN;
        m_status.error = errno;
        close();
        return m_status;
    }
    if (!S_ISREG(info.st_mode)) {
        m_status.step = ReadFileStatus::NOT_REGULAR;
        m_status.error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        close();
        return m_status;
    }
    m_status.size = static_cast<uint64_t>(info.st_size);
    // size() casts to size_t, so on a 32-bit build a file above SIZE_MAX could not be held whole.
    // TOO_LARGE leaves error at 0.
    if ((m_status.size > max_size) || (m_status.size > SIZE_MAX)) {
        m_status.step = ReadFileStatus::TOO_LARGE;
        close();
    }
    return m_status;
}

ReadFileStatus RegularFile::read(void *data)
{
    // After a failed open the earlier status comes back; after a read has closed the file, a
    // second read gets EBADF.
    if (!m_status.ok() || (m_fd < 0)) {
        if (m_status.ok()) {
            m_status.step = ReadFileStatus::READ;
            m_status.error = EBADF;
        }
        return m_status;
    }
    auto *bytes = static_cast<uint8_t *>(data);
    size_t done = 0;
    while (done < size()) {
        const ssize_t got = ::read(m_fd, bytes + done, size() - done);
        if ((got < 0) && (EINTR == errno)) {
            continue;
        }
        // A return of 0 before size() bytes means the file shrank, so error is 0. A file that grew
        // is read only to its size at open.
        if (got <= 0) {
            m_status.step = ReadFileStatus::READ;
            m_status.error = (got < 0) ? errno : 0;
            break;
        }
        done += static_cast<size_t>(got);
    }
    close();
    return m_status;
}

} // namespace support
} // namespace kelzort
