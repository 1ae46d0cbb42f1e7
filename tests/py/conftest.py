import json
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
        kw.setdefault("text", True)
        return subprocess.run([str(CLI), *map(str, args)], env=full_env, timeout=timeout, cwd=cwd, **kw)

    return run


@pytest.fixture
def devices(tmp_path):
    """Writes a device set (with optional set-wide faults) and returns the environment that selects it and a
    journal; devices.journal(operation) lists the journal's entries, of that operation when one is named."""
    journal = tmp_path / "journal.jsonl"

    def make(*entries, faults=None):
        body = {"devices": list(entries)}
        if faults is not None:
            body["faults"] = faults
        path = tmp_path / "devices.json"
        path.write_text(json.dumps(body))
        return {"KELZORT_SIM_DEVICES": str(path), "KELZORT_SIM_JOURNAL": str(journal)}

    def entries(operation=None):
        lines = [json.loads(line) for line in journal.read_text().splitlines()] if journal.exists() else []
        return [e for e in lines if operation in (None, e["operation"])]

    make.journal = entries
    return make
