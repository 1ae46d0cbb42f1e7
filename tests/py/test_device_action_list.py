import json
import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("KELZORT_BUILD_DIR", ROOT / "build"))
COMPOSE = BUILD / "bin" / "kelzort-qim-compose"
SIM_CONFIGURE = BUILD / "bin" / "kelzort-sim-configure"
EXAMPLES = ROOT / "examples"
DEVICE = "0000:01:00.0"

# halt; a repeated action of two "pause vdma channel"; sleep(7)
DYNAMIC_LIST = "2c00000000" + "1800000000020026" + "0100" + "0200" + "2b0000000007000000"


def run_tool(*args, env=None):
    return subprocess.run([*map(str, args)], capture_output=True, text=True, timeout=60, env=env)


def make_model(tmp_path, name, groups):
    """A model whose groups (name, dynamic contexts) are copies of the single-network example's group."""
    base = json.loads((EXAMPLES / "single_network.json").read_text())["network_groups"][0]
    model = {"network_groups": []}
    for group_name, contexts in groups:
        group = json.loads(json.dumps(base).replace("classifier", group_name))
        group["dynamic_contexts"] = contexts
        model["network_groups"].append(group)
    source = tmp_path / f"{name}.json"
    source.write_text(json.dumps(model))
    out = tmp_path / f"{name}.qim"
    result = run_tool(COMPOSE, source, out)
    assert result.returncode == 0, result.stderr
    return out


@pytest.fixture
def configure(tmp_path):
    def do(*models, device=DEVICE):
        env = dict(os.environ)
        env["KELZORT_SIM_STATE_DIR"] = str(tmp_path / "state")
        result = run_tool(SIM_CONFIGURE, device, *models, env=env)
        assert result.returncode == 0, result.stderr
    return do


def devices_file(tmp_path, devices):
    path = tmp_path / "devices.json"
    path.write_text(json.dumps({"devices": devices}))
    return {"KELZORT_SIM_DEVICES": str(path)}


def action_list(cli, tmp_path, *extra, env=None, name="runtime_data.json"):
    out = tmp_path / name
    result = cli("fw-control", "action-list", "--output-file", out, *extra, env=env)
    return result, out


def test_device_without_groups(cli, tmp_path):
    result, out = action_list(cli, tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"Executing on device: {DEVICE}\n> Writing action list to '{out}'... done.\n"
    text = out.read_text()
    assert text.endswith("}\n") and '\n    "version": "2.0",' in text
    document = json.loads(text)
    assert list(document) == ["version", "creation_time", "clock_cycle_MHz", "qim", "runs", "network_groups"]
    assert document["clock_cycle_MHz"] == 200
    assert document["qim"] == {} and document["runs"] == [] and document["network_groups"] is None


def test_one_group(cli, tmp_path, configure):
    configure(make_model(tmp_path, "one", [("alpha", [DYNAMIC_LIST, ""])]))
    result, out = action_list(cli, tmp_path)
    assert result.returncode == 0, result.stderr
    groups = json.loads(out.read_text())["network_groups"]
    assert len(groups) == 1 and len(groups[0]) == 1
    group = groups[0][0]
    assert list(group) == ["batch_size", "mean_activation_time_ms", "mean_deactivation_time_ms",
                           "network_group_id", "fps", "contexts"]
    assert [group[k] for k in list(group)[:5]] == [-1, -1, -1, 0, -1]
    contexts = group["contexts"]
    assert [c["context_name"] for c in contexts] == ["activation", "preliminary", "dynamic_0", "dynamic_1",
                                                     "batch_switching"]
    assert list(contexts[0]) == ["action_list_base_address", "action_list_size", "batch_counter", "idle_time",
                                 "context_name", "actions"]

    dynamic = contexts[2]
    assert dynamic["action_list_size"] == len(DYNAMIC_LIST) // 2
    assert [a["type"] for a in dynamic["actions"]] == ["halt", "repeated_action", "pause vdma channel",
                                                       "pause vdma channel", "sleep"]
    base = dynamic["action_list_base_address"]
    assert [a["address"] for a in dynamic["actions"]] == [base + 5, base + 10, base + 13, base + 15, base + 22]
    assert [a.get("sub_action_index") for a in dynamic["actions"]] == [None, None, 0, 1, None]
    assert dynamic["actions"][3]["data"] == {"engine_index": 0, "vdma_channel_index": 2}
    assert dynamic["actions"][4]["data"] == {"sleep_time": 7}
    # The firmware stamped the recorded batch's times in order; sub-actions repeat their action's time.
    times = [a["timestamp"] for a in dynamic["actions"]]
    assert times[0] < times[1] == times[2] == times[3] < times[4]
    assert contexts[3]["action_list_size"] == 0 and contexts[3]["actions"] is None


def test_two_groups_from_two_configured_models(cli, tmp_path, configure):
    configure(make_model(tmp_path, "first", [("alpha", 1)]), make_model(tmp_path, "second", [("beta", 3)]))
    result, out = action_list(cli, tmp_path)
    assert result.returncode == 0, result.stderr
    groups = json.loads(out.read_text())["network_groups"]
    assert [g[0]["network_group_id"] for g in groups] == [0, 1]
    assert [len(g[0]["contexts"]) for g in groups] == [4, 6]
    # Each group's lists live at their own addresses.
    assert groups[0][0]["contexts"][0]["action_list_base_address"] != groups[1][0]["contexts"][0][
        "action_list_base_address"]


def test_clock_of_each_architecture(cli, tmp_path):
    env = devices_file(tmp_path, [{"id": DEVICE, "architecture": "KELZO4", "clock_hz": 1999999}])
    result, out = action_list(cli, tmp_path, env=env)
    assert result.returncode == 0, result.stderr
    assert json.loads(out.read_text())["clock_cycle_MHz"] == 0


@pytest.mark.parametrize("fault", [
    {"operation": "download_context_action_list", "status": 19, "argument": "1"},
    {"operation": "get_number_of_dynamic_contexts_per_network_group", "status": 19},
    {"operation": "get_architecture", "status": 19},
])
def test_failed_download_writes_no_file(cli, tmp_path, configure, fault):
    configure(make_model(tmp_path, "two", [("alpha", 1), ("beta", 1)]))
    env = devices_file(tmp_path, [{"id": DEVICE, "faults": [fault]}])
    previous = tmp_path / "runtime_data.json"
    previous.write_text("previous\n")
    result, out = action_list(cli, tmp_path, env=env)
    assert result.returncode == 19
    assert "Writing action list" not in result.stdout
    assert "CHECK_SUCCESS failed with status=KELZO_SOCKET_FAILURE(19)" in result.stderr
    assert out.read_text() == "previous\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["devices.json", "runtime_data.json", "state", "two.json",
                                                         "two.qim"]


def test_malformed_list_fails_without_file(cli, tmp_path, configure):
    # A sleep action cut two bytes short.
    configure(make_model(tmp_path, "bad", [("alpha", ["2b000000000700"])]))
    result, out = action_list(cli, tmp_path)
    assert result.returncode == 8
    assert "PARSING ERROR ! Reached forbidden memory space" in result.stderr
    assert not out.exists()


def test_unwritable_output(cli, tmp_path):
    out = tmp_path / "missing" / "data.json"
    result = cli("fw-control", "action-list", "--output-file", out)
    assert result.returncode == 8
    assert result.stdout.endswith(f"> Writing action list to '{out}'... ")
    assert f"Failed opening file '{out}'" in result.stderr
    assert not out.parent.exists()


def test_output_through_links_and_into_devices_and_fifos(cli, tmp_path):
    """A link keeps pointing where it did; a FIFO or a device takes the document itself."""
    (tmp_path / "data").mkdir()
    target = tmp_path / "data" / "real.json"
    target.write_text("old")
    link = tmp_path / "link.json"
    link.symlink_to("data/real.json")
    assert cli("fw-control", "action-list", "--output-file", link).returncode == 0
    assert link.is_symlink() and json.loads(target.read_text())["version"] == "2.0"

    fifo = tmp_path / "pipe.json"
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        assert cli("fw-control", "action-list", "--output-file", fifo).returncode == 0
        assert json.loads(os.read(reader, 1 << 16))["version"] == "2.0"
    finally:
        os.close(reader)
    assert fifo.is_fifo()

    full = tmp_path / "full.json"
    full.symlink_to("/dev/full")
    result = cli("fw-control", "action-list", "--output-file", full)
    assert result.returncode == 8
    assert f"Failed writing to file '{full}'" in result.stderr
    assert full.is_symlink()


def test_needs_one_specific_device(cli, tmp_path):
    env = devices_file(tmp_path, [{"id": DEVICE}, {"id": "0000:02:00.0"}])
    result, out = action_list(cli, tmp_path, env=env)
    assert result.returncode == 6
    assert "'fw-control action-list' command should get a specific device-id." in result.stderr
    assert not out.exists()

    result, out = action_list(cli, tmp_path, "-s", "0000:02:00.0", env=env)
    assert result.returncode == 0, result.stderr


def test_output_file_must_be_json(cli, tmp_path):
    result = cli("fw-control", "action-list", "--output-file", tmp_path / "data.txt")
    assert result.returncode != 0
    assert not (tmp_path / "data.txt").exists()


def test_fw_control_children(cli):
    help_text = cli("fw-control", "--help").stdout
    assert "identify" in help_text
    for hidden in ("reset", "test-memories", "action-list", "debug"):
        assert hidden not in help_text
    assert cli("fw-control").returncode != 0
