#include "notification_forwarder.hpp"

#include "signal_checked_wait.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <utility>

namespace py = pybind11;

namespace kelzort {

namespace {

// Runtime threads reach Python only through this gate. While the interpreter finalizes, a thread other than the
// finalizing one that takes the interpreter lock is ended on the spot, which aborts the process inside the
// runtime's thread; so the interpreter's exit closes the gate, waits for the threads already inside, and from
// then on forwarders leave Python alone.
class PythonGate final {
public:
    // True when the caller may take the interpreter lock; it then calls leave() once done with Python.
    bool enter()
    {
        ++m_inside;
        ++t_passages;
        if (m_closed) {
            leave();
            return false;
        }
        return true;
    }

    void leave()
    {
        --t_passages;
        if (0 == --m_inside) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_empty.notify_all();
        }
    }

    // With the interpreter lock held, which the threads inside may be waiting for.
    void close()
    {
        m_closed = true;
        wait_checking_signals(
            [this](std::chrono::milliseconds interval) {
                std::unique_lock<std::mutex> lock(m_mutex);
                return m_empty.wait_for(lock, interval, [this] { return 0 == m_inside; });
            },
            "Exit stopped waiting for a notification callback that has not returned");
    }

    // In the child of a fork, whose only thread is the one that forked: the threads counted inside are the
    // parent's, and a lock may have been held by one of them.
    void reset_in_child()
    {
        new (&m_mutex) std::mutex();
        new (&m_empty) std::condition_variable();
        m_inside = t_passages;
    }

private:
    // How many passages of the calling thread are open.
    static thread_local int t_passages;

    std::atomic<int> m_inside{0};
    std::atomic<bool> m_closed{false};
    std::mutex m_mutex;
    std::condition_variable m_empty;
};

thread_local int PythonGate::t_passages = 0;

// Never destroyed: a runtime thread may still pass it while the process ends.
PythonGate &python_gate()
{
    static auto *gate = [] {
        auto *created = new PythonGate();
        pthread_atfork(nullptr, nullptr, [] { python_gate().reset_in_child(); });
        return created;
    }();
    return *gate;
}

// Once, with the interpreter lock held.
void close_python_gate_at_exit()
{
    static bool registered = false;
    if (!registered) {
        py::module_::import("atexit").attr("register")(py::cpp_function([] { python_gate().close(); }));
        registered = true;
    }
}

// A passage through the gate, left however the work inside ends.
class GatePassage final {
public:
    GatePassage() : m_open(python_gate().enter()) {}
    ~GatePassage()
    {
        if (m_open) {
            python_gate().leave();
        }
    }
    GatePassage(const GatePassage &) = delete;
    GatePassage &operator=(const GatePassage &) = delete;

    bool open() const { return m_open; }

private:
    const bool m_open;
};

} // namespace

struct NotificationForwarder::Python {
    Target target;
    py::object opaque;
};

NotificationForwarder::NotificationForwarder(const Target &target, py::object opaque)
{
    close_python_gate_at_exit();
    m_python = std::shared_ptr<const Python>(new Python{target, std::move(opaque)}, [](const Python *python) {
        // After the exit the references stay, as everything of Python's does then.
        GatePassage passage;
        if (passage.open()) {
            py::gil_scoped_acquire gil;
            delete python;
        }
    });
}

void NotificationForwarder::operator()(Device &device, const kelzo_notification_t &notification, void *) const
{
    GatePassage passage;
    if (!m_python->target || !passage.open()) {
        return;
    }
    py::gil_scoped_acquire gil;
    try {
        m_python->target(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&device)), notification, m_python->opaque);
    } catch (py::error_already_set &error) {
        error.discard_as_unraisable("notification callback");
    }
}

} // namespace kelzort
