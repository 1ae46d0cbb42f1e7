"""Fresh interpreters that run the module: started with their output piped, and interrupted as a terminal's Ctrl-C
would, until they end."""
import os
import signal
import subprocess

import _pykelzort

# Ctrl-C as a program run from a terminal has it. A process inherits SIGINT ignored or blocked, and then rightly
# stays deaf to it: so does the test run itself when a shell starts it as a background job.
CTRL_C_HEARD = """
import signal
signal.signal(signal.SIGINT, signal.default_int_handler)
signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
"""


def start_python(code, **env):
    """A fresh /usr/bin/python3 running `code` with this module, its output piped."""
    return subprocess.Popen(["/usr/bin/python3", "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=dict(os.environ, PYTHONPATH=os.path.dirname(_pykelzort.__file__), **env))


def signal_state(pid):
    """The signals a process blocks (in its first thread), ignores and catches: why a signal sent had no effect."""
    with open(f"/proc/{pid}/status") as status:
        return "".join(line for line in status if line.startswith(("SigBlk", "SigIgn", "SigCgt")))


def interrupt_until_it_ends(process, number=signal.SIGINT):
    """Sends the signal every 0.2 s, for 30 s at most, until the process ends (a first signal may still reach Python
    code before the wait it is meant for begins); its exit status, None while it runs on."""
    for _ in range(150):
        process.send_signal(number)
        try:
            return process.wait(0.2)
        except subprocess.TimeoutExpired:
            pass
    return None
