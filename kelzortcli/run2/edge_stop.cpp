#include "run2/edge_stop.hpp"

#include <algorithm>

bool EdgeStop::claim(size_t index)
{
    auto &count = m_claimed[index].count;
    const uint64_t next = count.load(std::memory_order_relaxed) + 1;
    // The claim is published before the look at the stop, and stop() looks at the claims after it is published:
    // either stop() counts this frame, or this edge sees the stop.
    count.store(next, std::memory_order_seq_cst);
    if (!m_stopping.load(std::memory_order_seq_cst)) {
        return true;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (next <= m_last) {
        return true;
    }
    count.store(next - 1, std::memory_order_relaxed);
    return false;
}

void EdgeStop::stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping.load(std::memory_order_relaxed)) {
        return;
    }
    m_stopping.store(true, std::memory_order_seq_cst);
    for (const auto &claimed : m_claimed) {
        m_last = std::max(m_last, claimed.count.load(std::memory_order_seq_cst));
    }
}
