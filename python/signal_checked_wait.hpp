// A wait of the interpreter's main thread for a Python callback on another thread to return. A callback that
// never returns would hold such a wait (the interpreter's exit, the drop of its model) for ever, with Ctrl-C
// unheard: so the wait looks at the signals now and then, and a Python handler that raises ends the process.
#ifndef PYKELZORT_SIGNAL_CHECKED_WAIT_HPP
#define PYKELZORT_SIGNAL_CHECKED_WAIT_HPP

#include <chrono>
#include <functional>

namespace kelzort {

// With the interpreter lock held, which is let go while `done_within` waits (at most the interval it is given,
// returning whether the wait is over). Between its waits the signal handlers run; when one raises, the process
// ends on the spot with `line` on standard error: by SIGINT for KeyboardInterrupt, otherwise with status 1 after
// the exception is reported. Only the main thread runs signal handlers: elsewhere this is a plain wait.
void wait_checking_signals(const std::function<bool(std::chrono::milliseconds)> &done_within, const char *line);

} // namespace kelzort

#endif
