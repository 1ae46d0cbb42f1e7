/*
 * Runs transfers of one fixed frame size on a single worker thread, in launch order, with at most
 * `capacity` queued at once. launch queues a buffer and its completion under m_mutex, and
 * wait_for_ready blocks callers until there is room. serve takes the front entry, runs m_transfer
 * without the lock, pops it, then calls the completion without the lock. abort makes pending
 * transfers complete with a stream-abort status and waits until the queue drains, and stop then
 * lets serve return. The atomic m_queued mirrors the queue size, so the worker can watch for a
 * launch without the lock before it sleeps.
 */
#include "sim/frames/sim_async_transfers.hpp"

#include "sim/frames/sim_deadline.hpp"
#include "support/spin_wait.hpp"

namespace kelzort {
namespace sim {

namespace {
void deliver(const InputStream::TransferDoneCallback &function, kelzo_status status, MemoryView buffer)
{
    if (function) {
        function(InputStream::CompletionInfo{status, buffer.data(), buffer.size()});
    }
}

void deliver(const OutputStream::TransferDoneCallback &function, kelzo_status status, MemoryView buffer)
{
    if (function) {
        function(OutputStream::CompletionInfo{status, buffer.data(), buffer.size()});
    }
}
} // namespace

AsyncTransfers::AsyncTransfers(size_t capacity, size_t frame_size, Transfer transfer)
    : m_capacity(capacity), m_frame_size(frame_size), m_transfer(std::move(transfer)),
      m_before_sleep([this]() { wake_room_waiters(); })
{
    // Started last, once every member the worker uses is initialized.
    m_thread.start([this]() { serve(); });
}

void AsyncTransfers::stop()
{
    // Aborting first drains the queue, so when m_stopping is set, serve's wait ends with an empty
    // queue and the worker returns.
    abort();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_work.notify_all();
    m_thread.end();
}

kelzo_status AsyncTransfers::wait_for_ready(size_t size, std::chrono::milliseconds timeout)
{
    if (size != m_frame_size) {
        return KELZO_INVALID_ARGUMENT;
    }
    auto can_go = [this]() { return m_aborted || (m_queue.size() < m_capacity); };
    std::unique_lock<std::mutex> lock(m_mutex);
    // A thread does not survive into a forked child, so in an inherited object nothing would make
    // room; a full queue returns 8 at once instead of waiting.
    if (!can_go() && m_generation.inherited()) {
        return KELZO_INTERNAL_FAILURE;
    }
    // The count lets serve and wake_room_waiters skip notifying when nobody is waiting.
    m_room_waiters++;
    const bool ready = m_room.wait_until(lock, deadline_after(timeout), can_go);
    m_room_waiters--;
    // can_go also turns true on abort, so abort is checked before readiness.
    if (m_aborted) {
        return KELZO_STREAM_ABORT;
    }
    return ready ? KELZO_SUCCESS : KELZO_TIMEOUT;
}

kelzo_status AsyncTransfers::launch(MemoryView buffer, Completion completion)
{
    if ((buffer.size() != m_frame_size) || (nullptr == buffer.data())) {
        return KELZO_INVALID_ARGUMENT;
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_aborted) {
            return KELZO_STREAM_ABORT;
        }
        if (m_queue.size() >= m_capacity) {
            return KELZO_QUEUE_IS_FULL;
        }
        // The worker needs a notify only once it is in its wait. While it spins in
        // watch_for_launch, it sees m_queued instead. m_asleep is read under the same lock the
        // worker sets it with, so a wakeup cannot be lost.
        wake = m_asleep;
        m_queue.push_back(Pending{buffer, std::move(completion)});
        m_queued.store(m_queue.size(), std::memory_order_release);
    }
    if (wake) {
        m_work.notify_one();
    }
    return KELZO_SUCCESS;
}

void AsyncTransfers::abort()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_aborted = true;
    m_work.notify_all();
    m_room.notify_all();
    // Called from the worker, for example by a completion, abort cannot wait for a queue that only
    // this same thread drains.
    if (m_thread.is_current()) {
        return;
    }
    // Waits until every queued transfer has completed, each with the abort status, and no
    // completion is still running.
    m_idle.wait(lock, [this]() { return m_queue.empty() && !m_completing; });
}

void AsyncTransfers::wake_room_waiters()
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Notifies only when someone waits and there is room.
        wake = (m_room_waiters > 0) && (m_queue.size() < m_capacity);
    }
    if (wake) {
        m_room.notify_all();
    }
}

void AsyncTransfers::watch_for_launch(std::unique_lock<std::mutex> &lock)
{
    // While transfers flow the next launch comes soon, and every sleep costs a context switch on both sides.
    lock.unlock();
    // Spins without the lock until a launch shows in m_queued or m_launch_budget ends the spin.
    m_launch_budget.spin([this]() { return 0 != m_queued.load(std::memory_order_acquire); });
    lock.lock();
}

void AsyncTransfers::serve()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
        // Spins only while idle and not stopping; if a launch arrived meanwhile, the wait below
        // returns at once.
        if (m_queue.empty() && !m_stopping) {
            watch_for_launch(lock);
        }
        m_asleep = true;
        m_work.wait(lock, [this]() { return !m_queue.empty() || m_stopping; });
        m_asleep = false;
        // The queue can be empty here only when stopping, so the worker never ends with a transfer
        // still pending.
        if (m_queue.empty()) {
            return;
        }
        const auto buffer = m_queue.front().buffer;
        kelzo_status status = KELZO_STREAM_ABORT;
        // After an abort, queued transfers are not run; they complete with the abort status.
        if (!m_aborted) {
            lock.unlock();
            // Runs without the lock so that launch, wait_for_ready and abort can proceed during
            // the transfer.
            status = m_transfer(buffer, &m_before_sleep);
            lock.lock();
        }
        auto completion = std::move(m_queue.front().completion);
        m_queue.pop_front();
        m_queued.store(m_queue.size(), std::memory_order_release);
        // Makes abort keep waiting until the completion finishes, even though the queue may
        // already be empty.
        m_completing = true;
        // Launchers are woken here once the queue falls to half capacity or below, for example 4
        // or fewer left with capacity 8; above that, m_before_sleep or their timeout wakes them.
        const bool wake_launchers = (m_room_waiters > 0) && (m_queue.size() <= m_capacity / 2);
        lock.unlock();
        if (wake_launchers) {
            m_room.notify_all();
        }
        try {
            std::visit([&](const auto &function) { deliver(function, status, buffer); }, completion);
        } catch (...) {
            // A completion function that throws must not end the runtime's thread.
        }
        // Destroys the completion's function before relocking, so its destructor also runs without
        // the lock.
        completion = Completion{};
        lock.lock();
        m_completing = false;
        // Wakes abort, which waits for an empty queue with no completion running.
        if (m_queue.empty()) {
            m_idle.notify_all();
        }
    }
}

} // namespace sim
} // namespace kelzort
