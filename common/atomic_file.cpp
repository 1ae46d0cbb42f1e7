/*
 * Writes a file through an ostream whose bytes pass through a SinkBuffer into a
 * support::AtomicWriter. create opens the writer, callers write to stream(), and commit flushes,
 * then commits the writer or discards it. Every failure sets errno and returns a kelzo_status.
 */
#include "atomic_file.hpp"

#include "common/sink_buffer.hpp"
#include "support/atomic_write.hpp"

#include <cerrno>

namespace kelzort {

// Members are built in declaration order, so the writer exists before the buffer that writes into
// it, and the buffer before the stream that uses it. The sink returns the writer's error code.
struct AtomicFile::Output {
    explicit Output(const std::string &path)
        : writer(path), buffer([this](const char *data, size_t size) { return writer.write(data, size).error; }),
          stream(&buffer)
    {}

    support::AtomicWriter writer;
    SinkBuffer buffer;
    std::ostream stream;
};

Expected<AtomicFile> AtomicFile::create(const std::string &path)
{
    auto output = std::make_unique<Output>(path);
    const auto opened = output->writer.open();
    if (!opened.ok()) {
        errno = opened.error;
        return KELZO_OPEN_FILE_FAILURE;
    }
    return AtomicFile(std::move(output));
}

AtomicFile::AtomicFile(std::unique_ptr<Output> output) : m_output(std::move(output)) {}

AtomicFile::AtomicFile(AtomicFile &&other) noexcept = default;

AtomicFile::~AtomicFile() = default;

std::ostream &AtomicFile::stream() { return m_output->stream; }

kelzo_status AtomicFile::commit()
{
    // A moved-from AtomicFile has no Output.
    if (nullptr == m_output) {
        return KELZO_FILE_OPERATION_FAILURE;
    }
    m_output->stream.flush();
    // A sink error, or any stream error, discards the pending file. errno comes from the sink, or
    // is EIO when only the stream failed.
    if (m_output->buffer.failed() || !m_output->stream.good()) {
        errno = m_output->buffer.failed() ? m_output->buffer.error() : EIO;
        m_output->writer.discard();
        return KELZO_FILE_OPERATION_FAILURE;
    }
    const auto committed = m_output->writer.commit();
    if (!committed.ok()) {
        errno = committed.error;
        return KELZO_FILE_OPERATION_FAILURE;
    }
    return KELZO_SUCCESS;
}

} // namespace kelzort
