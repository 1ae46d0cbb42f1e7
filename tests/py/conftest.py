import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("KELZORT_BUILD_DIR", ROOT / "build"))
CLI = BUILD / "bin" / "kelzortcli"


@pytest.fixture
def cli(tmp_path, monkeypatch):
    """Runs the real kelzortcli binary with a private simulated-device state directory.

    It runs in the test's own folder, so that a file written under a relative name lands there too."""
    monkeypatch.setenv("KELZORT_SIM_STATE_DIR", str(tmp_path / "state"))
    monkeypatch.delenv("KELZORT_SIM_DEVICES", raising=False)
    monkeypatch.delenv("KELZORT_SIM_VERSION", raising=False)

    def run(*args, env=None, timeout=60, cwd=tmp_path, **kw):
        full_env = dict(os.environ)
        full_env.update(env or {})
        # Both streams are captured unless the caller routes one elsewhere.
        kw.setdefault("stdout", subprocess.PIPE)
        kw.setdefault("stderr", subprocess.PIPE)
        return subprocess.run([str(CLI), *map(str, args)], text=True, env=full_env, timeout=timeout, cwd=cwd, **kw)

    return run
