#include "atomic_file.hpp"

#include "support/atomic_write.hpp"

#include <cerrno>
#include <streambuf>

namespace kelzort {
namespace {

// Buffers the stream's bytes and hands them to the writer; the first failure sticks.
class WriterBuffer final : public std::streambuf {
public:
    explicit WriterBuffer(support::AtomicWriter &writer) : m_writer(writer)
    {
        setp(m_bytes, m_bytes + sizeof(m_bytes));
    }

    bool failed() const { return 0 != m_error; }
    int error() const { return m_error; }

protected:
    int_type overflow(int_type c) override
    {
        if (!drain()) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain()
    {
        const auto size = static_cast<size_t>(pptr() - pbase());
        if ((0 == m_error) && (size > 0)) {
            m_error = m_writer.write(pbase(), size).error;
        }
        setp(m_bytes, m_bytes + sizeof(m_bytes));
        return 0 == m_error;
    }

    support::AtomicWriter &m_writer;
    char m_bytes[65536];
    int m_error = 0;
};

} // namespace

struct AtomicFile::Output {
    explicit Output(const std::string &path) : writer(path), buffer(writer), stream(&buffer) {}

    support::AtomicWriter writer;
    WriterBuffer buffer;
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
    if (nullptr == m_output) {
        return KELZO_FILE_OPERATION_FAILURE;
    }
    m_output->stream.flush();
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
