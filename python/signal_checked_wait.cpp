#include "signal_checked_wait.hpp"

#include "interpreter_unlock.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace kelzort {

namespace {

constexpr auto SIGNAL_CHECK_INTERVAL = std::chrono::milliseconds(50);

// With the interpreter lock held and the handler's exception pending. What is waited for cannot be given up (the
// exit cannot finish with a thread inside a callback), so the process ends here.
[[noreturn]] void end_process_at_signal(const char *line)
{
    const bool interrupted = PyErr_ExceptionMatches(PyExc_KeyboardInterrupt);
    if (!interrupted) {
        PyErr_WriteUnraisable(nullptr);
    }
    PyErr_Clear();
    for (const char *name : {"stdout", "stderr"}) {
        PyObject *stream = PySys_GetObject(name); // borrowed
        if ((nullptr != stream) && (Py_None != stream)) {
            Py_XDECREF(PyObject_CallMethod(stream, "flush", nullptr));
            PyErr_Clear();
        }
    }
    std::fputs(line, stderr);
    std::fputc('\n', stderr);
    if (interrupted) {
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
    }
    std::_Exit(1);
}

} // namespace

void wait_checking_signals(const std::function<bool(std::chrono::milliseconds)> &done_within, const char *line)
{
    for (;;) {
        {
            InterpreterUnlock unlocked;
            if (done_within(SIGNAL_CHECK_INTERVAL)) {
                return;
            }
        }
        if (0 != PyErr_CheckSignals()) {
            end_process_at_signal(line);
        }
    }
}

} // namespace kelzort
