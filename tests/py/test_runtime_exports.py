"""libkelzort.so exports its public API and nothing of the runtime's internals (namespace kelzort::sim)."""
import subprocess

from conftest import BUILD

LIBRARY = BUILD / "lib" / "libkelzort.so"


def test_runtime_exports_no_internal_symbol():
    assert LIBRARY.exists(), f"{LIBRARY} is not built"
    out = subprocess.run(["nm", "-D", "--defined-only", "-C", str(LIBRARY)], capture_output=True, text=True,
                         check=True).stdout
    assert "kelzo_get_library_version" in out and "kelzort::Device::create" in out, "the public API is missing"
    internal = [line for line in out.splitlines() if "kelzort::sim::" in line]
    assert not internal, "internal symbols exported:\n" + "\n".join(internal)
