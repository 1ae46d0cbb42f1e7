// Letting go of the interpreter lock around native work: every place in the module that releases it does so here.
#ifndef PYKELZORT_INTERPRETER_UNLOCK_HPP
#define PYKELZORT_INTERPRETER_UNLOCK_HPP

#include <pybind11/pybind11.h>

#include <chrono>
#include <thread>

namespace kelzort {

// Blocks the calling thread until the process ends.
[[noreturn]] inline void park_thread_for_good()
{
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(24));
    }
}

// Releases the interpreter lock for its scope and takes it back at the end, once the work inside has finished.
// While the interpreter finalizes, any thread but the finalizing one that asks for the lock back is ended by the
// interpreter with a forced unwind, which aborts the process at the first frame that may not throw (this
// destructor is one). Such a thread is parked instead: its work is done and the process is about to end.
class InterpreterUnlock final {
public:
    // `held` false: the caller does not hold the lock, and the guard does nothing.
    explicit InterpreterUnlock(bool held = true)
    {
        if (held) {
            // As the binding layer's own release does, so that its later lock takings on this thread find their state.
            pybind11::detail::get_internals();
            m_state = PyEval_SaveThread();
        }
    }
    ~InterpreterUnlock()
    {
        if (nullptr == m_state) {
            return;
        }
        try {
            PyEval_RestoreThread(m_state);
        } catch (...) { // a C function: only the interpreter's forced unwind comes out of it
            park_thread_for_good();
        }
    }
    InterpreterUnlock(const InterpreterUnlock &) = delete;
    InterpreterUnlock &operator=(const InterpreterUnlock &) = delete;

private:
    PyThreadState *m_state = nullptr;
};

} // namespace kelzort

#endif
