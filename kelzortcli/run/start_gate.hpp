// Holds the worker threads of a timed run at their start until every one of them is running, so that the clock
// starts after the threads exist and have made their first allocations, and lets them all go at once.
//
// Workers that arrive early sleep; once all have arrived they are woken and watch the gate, so that the opening
// reaches them without a wake-up inside the timed span.
#ifndef KELZORT_KELZORTCLI_START_GATE_HPP
#define KELZORT_KELZORTCLI_START_GATE_HPP

#include "support/spin_wait.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <mutex>

class StartGate final {
public:
    explicit StartGate(size_t workers) : m_workers(workers) {}
    StartGate(const StartGate &) = delete;
    StartGate &operator=(const StartGate &) = delete;

    // Worker: returns once the gate opens or is cancelled.
    void arrive_and_wait()
    {
        // The thread's first allocation sets up its allocator arena: done here, before the clock starts.
        void *volatile first = std::malloc(64);
        std::free(first);

        std::unique_lock<std::mutex> lock(m_mutex);
        m_arrived++;
        m_changed.notify_all();
        m_changed.wait(lock, [this]() { return m_watch || m_open; });
        m_watching++;
        m_changed.notify_all();
        lock.unlock();
        if (!kelzort::support::spin_until([this]() { return m_open.load(std::memory_order_acquire); }, WATCH)) {
            lock.lock();
            m_changed.wait(lock, [this]() { return m_open.load(); });
        }
    }

    // Owner: waits until every worker watches the gate, so that opening it right after reaches them at once.
    void wait_until_all_watch()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this]() { return m_arrived >= m_workers; });
        m_watch = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this]() { return m_watching >= m_workers; });
    }

    // Lets every worker go; also the way out for workers when the owner gives up.
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }

private:
    // How long a worker watches the opened-to-be gate before it sleeps (only a preempted owner takes longer).
    static constexpr auto WATCH = std::chrono::milliseconds(2);

    const size_t m_workers;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_arrived = 0;
    size_t m_watching = 0;
    bool m_watch = false;
    std::atomic<bool> m_open{false};
};

#endif
