#include "notification_forwarder.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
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
        if (m_closed) {
            leave();
            return false;
        }
        return true;
    }

    void leave()
    {
        if (0 == --m_inside) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_empty.notify_all();
        }
    }

    // With the interpreter lock held, which the threads inside may be waiting for.
    void close()
    {
        m_closed = true;
        py::gil_scoped_release unlocked;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_empty.wait(lock, [this] { return 0 == m_inside; });
    }

private:
    std::atomic<int> m_inside{0};
    std::atomic<bool> m_closed{false};
    std::mutex m_mutex;
    std::condition_variable m_empty;
};

// Never destroyed: a runtime thread may still pass it while the process ends.
PythonGate &python_gate()
{
    static auto *gate = new PythonGate();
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
