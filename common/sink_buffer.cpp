/*
 * A std::streambuf that gathers output in a fixed array and passes it to a sink function when the
 * put area fills or on sync.
 */
#include "common/sink_buffer.hpp"

#include <cerrno>
#include <utility>

namespace kelzort {

SinkBuffer::SinkBuffer(Sink sink) : m_sink(std::move(sink)) { setp(m_bytes, m_bytes + sizeof(m_bytes)); }

SinkBuffer::int_type SinkBuffer::overflow(int_type c)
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

int SinkBuffer::sync() { return drain() ? 0 : -1; }

bool SinkBuffer::drain()
{
    const auto size = static_cast<size_t>(pptr() - pbase());
    // Once m_error is set the sink is never called again and buffered bytes are dropped; resetting
    // the put area every time keeps later writes inside m_bytes.
    if ((0 == m_error) && (size > 0)) {
        m_error = m_sink(pbase(), size);
    }
    setp(m_bytes, m_bytes + sizeof(m_bytes));
    if (0 != m_error) {
        errno = m_error; // the stream forgets the cause; whoever sees it fail finds it here
        return false;
    }
    return true;
}

} // namespace kelzort
