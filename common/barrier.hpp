// A thread barrier for a fixed number of parties per phase; terminate() switches it off for good.
#ifndef KELZORT_COMMON_BARRIER_HPP
#define KELZORT_COMMON_BARRIER_HPP

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kelzort {

class Barrier final {
public:
    explicit Barrier(size_t count);
    Barrier(const Barrier &) = delete;
    Barrier &operator=(const Barrier &) = delete;

    // Returns when the phase completes or the barrier was terminated.
    void arrive_and_wait();
    // Releases every waiter; later arrivals return at once.
    void terminate();

private:
    const size_t m_count;
    size_t m_remaining;
    size_t m_generation;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::atomic<bool> m_active;
};

} // namespace kelzort

#endif
