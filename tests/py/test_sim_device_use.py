"""A process that configures a simulated device uses it until it ends: other processes cannot configure it
meanwhile, while they can still control, measure and read it."""
import json

from run_helpers import compose, hold_device, simple_group

DEVICE = "0000:01:00.0"


def test_run2_of_another_process_is_refused(cli, tmp_path):
    other_model = compose(tmp_path, "other.qim", [simple_group("other")])
    holder = hold_device(tmp_path, tmp_path / "journal.jsonl")
    try:
        r = cli("run2", "-t", 1, "set-net", other_model)
        assert r.returncode == 30, r.stderr
    finally:
        holder.kill()
        holder.wait()


def test_a_running_model_keeps_the_device_to_itself(cli, tmp_path):
    other_model = compose(tmp_path, "other.qim", [simple_group("other")])
    journal = tmp_path / "journal.jsonl"
    holder = hold_device(tmp_path, journal)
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
