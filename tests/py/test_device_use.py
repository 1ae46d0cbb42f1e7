"""A process that configures a simulated device uses it until it ends: other processes cannot configure it
meanwhile, while they can still control, measure and read it."""
import json
import os
import subprocess
import time

from run_helpers import COMPOSER, compose, simple_group

CLI = COMPOSER.parent / "kelzortcli"
DEVICE = "0000:01:00.0"


def test_a_running_model_keeps_the_device_to_itself(cli, tmp_path):
    holder_model = compose(tmp_path, "holder.qim", [simple_group("holder")])
    other_model = compose(tmp_path, "other.qim", [simple_group("other")])
    journal = tmp_path / "journal.jsonl"
    env = dict(os.environ, KELZORT_SIM_JOURNAL=str(journal))
    holder = subprocess.Popen([str(CLI), "run", holder_model, "-t", "60", "--dont-show-progress"], cwd=tmp_path,
                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        # Wait until the holder has configured the device.
        deadline = time.monotonic() + 30
        while not (journal.exists() and '"operation":"configure"' in journal.read_text()):
            assert holder.poll() is None and time.monotonic() < deadline, holder.stderr
            time.sleep(0.05)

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
