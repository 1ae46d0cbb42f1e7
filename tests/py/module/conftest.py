import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[3]
BUILD = pathlib.Path(os.environ.get("KELZORT_BUILD_DIR", ROOT / "build"))
MODULE_DIR = BUILD / "python"
sys.path.insert(0, str(MODULE_DIR))


@pytest.fixture(autouse=True)
def sim_state(tmp_path, monkeypatch):
    """Every test gets a private simulated-runtime state directory and the real runtime version."""
    state = tmp_path / "sim-state"
    monkeypatch.setenv("KELZORT_SIM_STATE_DIR", str(state))
    monkeypatch.delenv("KELZORT_SIM_VERSION", raising=False)
    monkeypatch.delenv("KELZORT_SIM_RATE_LIMIT_FAIL", raising=False)
    monkeypatch.delenv("KELZORT_SIM_DEVICES", raising=False)
    return state


@pytest.fixture
def kz():
    import _pykelzort
    return _pykelzort


@pytest.fixture
def run_python():
    """Runs a snippet in a fresh /usr/bin/python3 that imports the module from the build."""
    def run(code, **env):
        full_env = dict(os.environ)
        full_env.update(env)
        full_env["PYTHONPATH"] = str(MODULE_DIR)
        return subprocess.run(["/usr/bin/python3", "-c", code], capture_output=True, text=True, env=full_env,
                              timeout=60)
    return run



@pytest.fixture
def device_set(devices, monkeypatch):
    """Selects a device set of `devices` in this process too; device_set.calls(operation) lists the journalled
    arguments of every call of the operation, in order."""
    def make(*entries, faults=None):
        for name, value in devices(*entries, faults=faults).items():
            monkeypatch.setenv(name, value)

    make.calls = lambda operation: [entry["args"] for entry in devices.journal(operation)]
    return make
