// The asynchronous transfers of one raw stream: a bounded queue and the runtime thread that serves it.
//
// The thread takes the transfers in launch order, performs each with the stream's blocking operation (which
// the group's shutdown aborts with 63) and then calls its completion function. A transfer leaves the queue
// before its completion function runs, so a completion may launch the next transfer at once.
//
// A launcher that waits for room is woken once half the queue is free, so that it launches a batch per wake-up
// instead of one transfer per frame; and also whenever the thread is about to sleep for the device with room in
// the queue, so that no transfer the device could take waits for a sleeping launcher.
#ifndef KELZORT_SIM_ASYNC_TRANSFERS_HPP
#define KELZORT_SIM_ASYNC_TRANSFERS_HPP

#include "kelzort/buffer.hpp"
#include "kelzort/status.h"
#include "kelzort/stream.hpp"
#include "sim/frames/sim_worker_thread.hpp"
#include "support/adaptive_mutex.hpp"
#include "support/fork_generation.hpp"
#include "support/spin_wait.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>

namespace kelzort {
namespace sim {

class AsyncTransfers final {
public:
    // Called by a transfer each time it is about to sleep for the device.
    using BeforeSleep = std::function<void()>;
    // Performs one transfer of a frame; blocks until it is done or aborted.
    using Transfer = std::function<kelzo_status(MemoryView buffer, const BeforeSleep *before_sleep)>;
    // The caller's function, kept as given (an input's or an output's), without a wrapper of our own.
    using Completion = std::variant<InputStream::TransferDoneCallback, OutputStream::TransferDoneCallback>;

    AsyncTransfers(size_t capacity, size_t frame_size, Transfer transfer);
    ~AsyncTransfers() { stop(); }
    AsyncTransfers(const AsyncTransfers &) = delete;
    AsyncTransfers &operator=(const AsyncTransfers &) = delete;

    size_t capacity() const { return m_capacity; }
    // 0 once a launch finds room (see above for when a waiter is woken; at its timeout it takes any room there
    // is); 4 after the timeout with the queue full, 63 once aborted, 2 for a size other than a frame; 8 instead of
    // waiting in the child of a fork made since (the thread is the parent's).
    kelzo_status wait_for_ready(size_t size, std::chrono::milliseconds timeout);
    // 2 for a size other than a frame, 66 when the queue is full, 63 once aborted.
    kelzo_status launch(MemoryView buffer, Completion completion);
    // From now on the queued transfers complete with 63 and launches give 63. Returns once every completion has
    // run, unless called from a completion function (it cannot wait for itself).
    void abort();
    // Aborts, then ends the thread: on the thread itself (a completion function held the last owner of the
    // stream's group), once the transfers have been handed over to it.
    void stop();
    bool on_own_thread() const { return m_thread.is_current(); }
    void hand_over(std::shared_ptr<AsyncTransfers> self) { m_thread.hand_over(std::move(self)); }

private:
    struct Pending {
        MemoryView buffer;
        Completion completion;
    };

    void serve();
    void watch_for_launch(std::unique_lock<std::mutex> &lock);
    void wake_room_waiters();

    const size_t m_capacity;
    const size_t m_frame_size;
    const Transfer m_transfer;
    const BeforeSleep m_before_sleep;

    std::mutex m_mutex;
    std::condition_variable m_work; // the thread waits for transfers
    std::condition_variable m_room; // launchers wait for room
    std::condition_variable m_idle; // abort waits for the last completion
    std::deque<Pending> m_queue;
    bool m_aborted = false;
    bool m_stopping = false;
    bool m_completing = false;
    bool m_asleep = false;
    size_t m_room_waiters = 0;       // launchers asleep in wait_for_ready
    std::atomic<size_t> m_queued{0}; // the queue's length, for the thread watching without the lock
    support::SpinBudget m_launch_budget;
    const support::ForkGeneration m_generation;
    WorkerThread m_thread;
};

} // namespace sim
} // namespace kelzort

#endif
