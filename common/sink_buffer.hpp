// The stream buffer of the program's output files: it gathers the bytes and hands them to a sink when full and on
// every flush. The sink's first failure sticks, so a stream reports a loss however late it looks, and every failed
// call leaves its cause in errno.
#ifndef KELZORT_COMMON_SINK_BUFFER_HPP
#define KELZORT_COMMON_SINK_BUFFER_HPP

#include <cstddef>
#include <functional>
#include <streambuf>

namespace kelzort {

class SinkBuffer final : public std::streambuf {
public:
    // Takes the bytes; returns 0, or the errno value of its failure.
    using Sink = std::function<int(const char *data, size_t size)>;

    explicit SinkBuffer(Sink sink);
    SinkBuffer(const SinkBuffer &) = delete;
    SinkBuffer &operator=(const SinkBuffer &) = delete;

    // The errno value of the first failure; 0 while none.
    int error() const { return m_error; }
    bool failed() const { return 0 != m_error; }

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool drain();

    Sink m_sink;
    char m_bytes[65536];
    int m_error = 0;
};

} // namespace kelzort

#endif
