"""Running the program under conditions a test cannot get otherwise."""
import resource
import signal

from conftest import BUILD

CLI = BUILD / "bin" / "kelzortcli"


def file_size_limit(size):
    """A preexec_fn for the cli fixture: the program cannot grow any file beyond size bytes, and a write that
    would is an error (not a signal), as on a full disk."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit
