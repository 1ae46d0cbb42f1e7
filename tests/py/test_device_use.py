"""A process that configures a simulated device uses it until it ends: other processes cannot configure it
meanwhile, while they can still control, measure and read it."""
import json
import os
import subprocess
import time

import pytest

from run_helpers import COMPOSER, compose, simple_group

CLI = COMPOSER.parent / "kelzortcli"
MODULE_DIR = COMPOSER.parent.parent / "python"
DEVICE = "0000:01:00.0"

# Every way another process configures network groups: each is refused with 30 while the device is used.
PYTHON_CONFIGURES = {
    "Device.configure": f"kz.Device.create({DEVICE!r}).configure(qim, {{}})",
    "VDevice.configure": "kz.VDevice.create(kz.VDeviceParams.default()).configure(qim, {})",
    "InferModel.configure": "vdevice = kz.VDevice.create(kz.VDeviceParams.default()); "
                            "vdevice.create_infer_model_from_file(path, '').configure()",
}


def start_holder(tmp_path, journal):
    """A run that keeps the device configured for a minute, returned once it has configured it."""
    model = compose(tmp_path, "holder.qim", [simple_group("holder")])
    env = dict(os.environ, KELZORT_SIM_JOURNAL=str(journal))
    holder = subprocess.Popen([str(CLI), "run", model, "-t", "60", "--dont-show-progress"], cwd=tmp_path,
                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 30
    while not (journal.exists() and '"operation":"configure"' in journal.read_text()):
        if holder.poll() is not None or time.monotonic() > deadline:
            holder.kill()
            pytest.fail(holder.communicate()[1])
        time.sleep(0.05)
    return holder


def test_every_configure_path_of_another_process_is_refused(cli, tmp_path):
    other_model = compose(tmp_path, "other.qim", [simple_group("other")])
    holder = start_holder(tmp_path, tmp_path / "journal.jsonl")
    try:
        r = cli("run2", "-t", 1, "set-net", other_model)
        assert r.returncode == 30, r.stderr
        for name, call in PYTHON_CONFIGURES.items():
            code = (f"import _pykelzort as kz\npath = {str(other_model)!r}\nqim = kz.Qim.create_from_file(path)\n"
                    f"try:\n    {call}\nexcept kz.KelzoRTStatusException as error:\n    print(error)\n")
            r = subprocess.run(["/usr/bin/python3", "-c", code], capture_output=True, text=True, timeout=60,
                               env=dict(os.environ, PYTHONPATH=str(MODULE_DIR)))
            assert r.stdout.strip() == "30", (name, r.stdout, r.stderr)
    finally:
        holder.kill()
        holder.wait()


def test_a_running_model_keeps_the_device_to_itself(cli, tmp_path):
    other_model = compose(tmp_path, "other.qim", [simple_group("other")])
    journal = tmp_path / "journal.jsonl"
    holder = start_holder(tmp_path, journal)
    try:
        r = cli("run", other_model, "-c", 5, "--dont-show-progress", env={"KELZORT_SIM_JOURNAL": str(journal)})
        assert r.returncode == 30
        assert "KELZO_DEVICE_IN_USE(30)" in r.stderr
        # Control, measurement and reading the configured groups stay open to other processes.
        assert cli("fw-control", "identify", "-s", DEVICE).returncode == 0
        assert cli("measure-power", "-s", DEVICE).returncode == 0
        r = cli("fw-control", "action-list", "-s", DEVICE, "--output-file", tmp_path / "data.json")
        assert r.returncode == 0, r.stderr
        groups = json.loads((tmp_path / "data.json").read_text())["network_groups"]
        assert len(groups) == 1 and len(groups[0][0]["contexts"]) == 3
        refused = [json.loads(line) for line in journal.read_text().splitlines()
                   if '"configure"' in line and '"other"' in line]
        assert [line["status"] for line in refused] == [30]
    finally:
        holder.kill()
        holder.wait()
    # A process that ended released the device, however it ended.
    r = cli("run", other_model, "-c", 5, "--dont-show-progress")
    assert r.returncode == 0, r.stderr
