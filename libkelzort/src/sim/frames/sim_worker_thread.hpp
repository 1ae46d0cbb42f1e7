// A runtime thread that serves one object and calls its users' completion functions.
//
// A completion function may hold the object's last owner, so the object may be ended on its own thread, which
// cannot join itself. Its owner then hands the object over to the thread and ends it as usual: the thread is
// detached instead of joined, and lets go of the object, which destroys it, once its loop has returned.
#ifndef KELZORT_SIM_WORKER_THREAD_HPP
#define KELZORT_SIM_WORKER_THREAD_HPP

#include <memory>
#include <thread>
#include <utility>

namespace kelzort {
namespace sim {

class WorkerThread final {
public:
    WorkerThread() = default;
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

    template <typename Loop>
    void start(Loop loop)
    {
        m_thread = std::thread([this, loop = std::move(loop)]() {
            loop();
            // Taken out first: letting go of it may destroy this object.
            auto kept = std::move(m_kept);
        });
    }

    std::thread::id get_id() const { return m_thread.get_id(); }
    bool is_current() const { return std::this_thread::get_id() == m_thread.get_id(); }

    // On this thread only: it keeps the object until its loop has returned.
    void hand_over(std::shared_ptr<void> object) { m_kept = std::move(object); }

    // Waits for the loop to return; on this thread itself, lets it run on alone instead.
    void end()
    {
        if (!m_thread.joinable()) {
            return;
        }
        if (is_current()) {
            m_thread.detach();
        } else {
            m_thread.join();
        }
    }

private:
    std::thread m_thread;
    std::shared_ptr<void> m_kept; // touched by the thread itself only
};

} // namespace sim
} // namespace kelzort

#endif
