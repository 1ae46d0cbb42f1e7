#include "common/barrier.hpp"

namespace kelzort {

Barrier::Barrier(size_t count) : m_count(count), m_remaining(count), m_generation(0), m_active(true) {}

void Barrier::arrive_and_wait()
{
    if (!m_active) {
        return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // A count of 0 behaves like 1: nobody to wait for.
    if (m_remaining > 0) {
        m_remaining--;
    }
    const size_t generation = m_generation;
    if (0 == m_remaining) {
        m_generation++;
        m_remaining = m_count;
        m_condition.notify_all();
        return;
    }
    m_condition.wait(lock, [this, generation]() { return (generation != m_generation) || !m_active; });
}

void Barrier::terminate()
{
    m_active.exchange(false);
    // Taking the lock orders the flag with any waiter that is between its check and its sleep.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
    }
    m_condition.notify_all();
}

} // namespace kelzort
