"""What run writes beside its results: the pipeline graph and the runtime data; and the benchmark command."""
import hashlib
import json
import os
import re
import shutil
import subprocess

import pytest

from run_helpers import compose, simple_group

DOT = shutil.which("dot", path="/usr/bin")
DEVICE = "0000:01:00.0"


def assert_accepted_by_dot(path):
    if DOT is None:
        pytest.skip("Graphviz 'dot' is not installed (Debian package graphviz)")
    r = subprocess.run([DOT, "-Tsvg", str(path), "-o", "/dev/null"], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert "rror" not in r.stderr and "syntax" not in r.stderr, r.stderr


def devices_env(tmp_path, devices):
    path = tmp_path / "devices.json"
    path.write_text(json.dumps({"devices": devices}))
    return {"KELZORT_SIM_DEVICES": str(path)}


@pytest.fixture
def model(tmp_path):
    return compose(tmp_path, "net.qim", [simple_group("net")])


@pytest.fixture
def two_groups(tmp_path):
    return compose(tmp_path, "pair.qim", [simple_group("first"), simple_group("second")])


def test_dot_graph_of_a_model_path_with_markup_characters(cli, tmp_path):
    folder = tmp_path / 'a&b <c> "d"'
    folder.mkdir()
    model = compose(folder, "net.qim", [simple_group("net")])
    out = tmp_path / "graph.dot"
    r = cli("run", model, "-c", 10, "--dont-show-progress", "--dot", out)
    assert r.returncode == 0, r.stderr
    text = out.read_text()
    assert "a&amp;b &lt;c&gt; &quot;d&quot;/net.qim" in text
    assert 'packmode="array_t2"' in text
    for element in ("PreInfer_net/in", "HwWrite_net/in", "HwRead_net/out", "PostInfer_net/out"):
        assert text.count(f">{element}<") == 1, element
    assert 'label="user_input"' in text and 'label="user_output"' in text
    # The device side of both pipelines ends in its own "HW" box.
    assert text.count('label="HW"') == 2
    assert_accepted_by_dot(out)


def model_path_in_graph(out):
    assert_accepted_by_dot(out)
    return re.search(r"<b>Network:</b> (.*?)</font>", out.read_text(encoding="utf-8")).group(1)


def model_path_in_runtime_data(out):
    return json.loads(out.read_text(encoding="utf-8"))["qim"]["path"]


def run2_statistics_model_path(out):
    return json.loads(out.read_text(encoding="utf-8"))["network_groups"][0]["full_qim_path"]


RUN = ["-c", 5, "--dont-show-progress"]


@pytest.mark.parametrize("name, command, output, read_model_path", [
    # Graphviz reads HTML-like labels as XML, which has no place for most control characters.
    (b"m\x01.qim", lambda m: ["run", m, *RUN, "--dot", "out.dot"], "out.dot", model_path_in_graph),
    # The JSON library takes UTF-8 text only.
    (b"m\xe9.qim", lambda m: ["run", m, *RUN, "collect-runtime-data", "--output-path", "out.json"], "out.json",
     model_path_in_runtime_data),
    (b"m\xe9.qim", lambda m: ["run2", "-t", 1, "-j", "out.json", "set-net", m], "out.json",
     run2_statistics_model_path),
])
def test_model_path_that_does_not_fit_an_output_is_written_replaced(cli, tmp_path, name, command, output,
                                                                     read_model_path):
    model = compose(tmp_path, os.fsdecode(name), [simple_group("net")])
    r = cli(*command(model), text=False)
    assert r.returncode == 0, r.stderr
    assert read_model_path(tmp_path / output) == f"{tmp_path}/m\ufffd.qim"


def test_dot_graph_with_statistics_and_two_groups(cli, two_groups, tmp_path):
    out = tmp_path / "graph.dot"
    r = cli("run", two_groups, "-c", 150, "--dont-show-progress", "--dot", out, "measure-stats", "--elem-fps",
            "--elem-queue-size", "--output-path", tmp_path / "stats.csv")
    assert r.returncode == 0, r.stderr
    text = out.read_text()
    assert 'labelloc="b", peripheries=0' in text
    assert re.search(r"<B>[^<]+: </B>mean=\d+\.\d{4}, min=", text)
    # The last group's stream count.
    assert 'packmode="array_t2"' in text
    assert_accepted_by_dot(out)


def test_dot_graph_that_cannot_be_written_fails_the_run(cli, model, tmp_path):
    out = tmp_path / "missing" / "graph.dot"
    r = cli("run", model, "-c", 5, "--dont-show-progress", "--dot", out)
    assert r.returncode == 14
    assert f"Faild writing graph '.dot' file to output_path='{out}'" in r.stderr
    assert not out.parent.exists()


def runtime_data(cli, model, cwd, *extra, env=None):
    return cli("run", model, "-c", 10, "--dont-show-progress", "collect-runtime-data", *extra, env=env, cwd=cwd)


def test_runtime_data_of_one_group(cli, model, tmp_path):
    r = runtime_data(cli, model, tmp_path)
    assert r.returncode == 0, r.stderr
    out = tmp_path / "runtime_data_net.json"
    assert "> Writing action list to 'runtime_data_net.json'... done.\n" in r.stdout
    document = json.loads(out.read_text())
    assert document["version"] == "2.0" and document["runs"] == []
    assert document["qim"] == {"path": str(model), "file_hash": hashlib.md5(model.read_bytes()).hexdigest()}
    groups = document["network_groups"]
    assert len(groups) == 1
    group = groups[0][0]
    assert group["network_group_id"] == 0 and group["batch_size"] == -1 and group["fps"] == -1
    # The run's own group is at hand: its activation times are measured, as floating-point numbers.
    assert isinstance(group["mean_activation_time_ms"], float)
    assert isinstance(group["mean_deactivation_time_ms"], float)
    assert [c["context_name"] for c in group["contexts"]] == ["activation", "preliminary", "batch_switching"]
    # The default batch to measure is 2.
    assert {c["batch_counter"] for c in group["contexts"]} == {2}


def test_runtime_data_of_two_groups_and_a_chosen_batch(cli, two_groups, tmp_path):
    r = runtime_data(cli, two_groups, tmp_path, "--output-path", "rd_<qim>.json", "--batch-to-measure", 5)
    assert r.returncode == 0, r.stderr
    groups = json.loads((tmp_path / "rd_pair.json").read_text())["network_groups"]
    assert [g[0]["network_group_id"] for g in groups] == [0, 1]
    assert {c["batch_counter"] for g in groups for c in g[0]["contexts"]} == {5}


def test_batch_beyond_the_frames_sent_is_reported(cli, tmp_path):
    slow = compose(tmp_path, "slow.qim", [simple_group("slow", fps=50)])
    r = cli("run", slow, "-t", 1, "--dont-show-progress", "collect-runtime-data", "--batch-to-measure", 60000,
            cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert re.search(r"Number of frames sent \(\d+\) is smaller than --batch-to-measure \(60000\), hence timestamps "
                     r"will not be updated in runtime data", r.stdout + r.stderr)
    assert (tmp_path / "runtime_data_slow.json").exists()


def test_runtime_data_on_two_devices_gets_id_prefixes(cli, model, tmp_path):
    env = devices_env(tmp_path, [{"id": DEVICE}, {"id": "0000:02:00.0"}])
    r = cli("run", model, "-c", 10, "--dont-show-progress", "--device-count", 2, "collect-runtime-data",
            env=env, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    for device in (DEVICE, "0000:02:00.0"):
        document = json.loads((tmp_path / f"{device}_runtime_data_net.json").read_text())
        assert len(document["network_groups"]) == 1


def test_device_prefix_goes_in_front_of_the_file_name_not_the_directory(cli, model, tmp_path):
    env = devices_env(tmp_path, [{"id": DEVICE}, {"id": "0000:02:00.0"}])
    (tmp_path / "out").mkdir()
    r = cli("run", model, "-c", 10, "--dont-show-progress", "--device-count", 2, "collect-runtime-data",
            "--output-path", "out/<qim>.json", env=env, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    written = sorted(p.name for p in (tmp_path / "out").iterdir())
    assert written == [f"{DEVICE}_net.json", "0000:02:00.0_net.json"]


DOWNLOAD_FAULT = [{"id": DEVICE, "faults": [{"operation": "download_context_action_list", "status": 19}]}]


@pytest.mark.parametrize("args, devices, model_name, code, message", [
    (["--csv", "/dev/full"], None, None, 14, "Failed writing to csv output file /dev/full"),
    (["measure-stats", "--elem-fps", "--output-path", "/dev/full"], None, None, 14,
     "Failed writing to csv output file /dev/full"),
    (["collect-runtime-data", "--output-path", "missing/rd.json"], None, None, 8,
     "Failed opening file 'missing/rd.json'"),
    (["collect-runtime-data"], DOWNLOAD_FAULT, None, 19, "KELZO_SOCKET_FAILURE(19)"),
    # An Ethernet device is opened on its own, without a virtual device.
    (["--ip", "10.0.0.5", "collect-runtime-data"], [dict(DOWNLOAD_FAULT[0], id="10.0.0.5")], None, 19,
     "KELZO_SOCKET_FAILURE(19)"),
], ids=["csv", "pipeline statistics", "runtime data folder", "runtime data download",
        "runtime data download on one device"])
def test_output_that_cannot_be_written_fails_after_the_results(cli, model, tmp_path, args, devices, model_name, code,
                                                               message):
    if model_name:
        model = shutil.copy(model, tmp_path / os.fsdecode(model_name))
    env = devices_env(tmp_path, devices) if devices else None
    r = cli("run", model, "-c", 10, "--dont-show-progress", *args, env=env, cwd=tmp_path, errors="surrogateescape")
    assert r.returncode == code, r.stderr
    assert message in r.stderr
    assert "> Inference result:" in r.stdout
    assert "done." not in r.stdout
    assert not (tmp_path / "rd.json").exists() and not (tmp_path / "runtime_data_net.json").exists()


def test_benchmark_csv_that_cannot_be_written(cli, model):
    r = cli("benchmark", model, "-t", 1, "--csv", "/dev/full", timeout=120)
    assert r.returncode == 14
    assert "Failed writing to csv output file /dev/full" in r.stderr


def test_fw_control_action_list_after_a_run(cli, two_groups, tmp_path):
    """The groups a run configured stay on the device for a later download."""
    assert cli("run", two_groups, "-c", 5, "--dont-show-progress").returncode == 0
    out = tmp_path / "later.json"
    r = cli("fw-control", "action-list", "--output-file", out)
    assert r.returncode == 0, r.stderr
    groups = json.loads(out.read_text())["network_groups"]
    assert len(groups) == 2
    assert groups[0][0]["mean_activation_time_ms"] == -1


def benchmark_summary(stdout):
    return stdout.split("=======\nSummary\n=======\n", 1)[1]


def test_benchmark_on_the_default_device(cli, tmp_path):
    model = compose(tmp_path, "paced.qim", [simple_group("net", fps=200, latency_us=2500)])
    out = tmp_path / "bench.csv"
    r = cli("benchmark", model, "-t", 1, "--csv", out, timeout=120)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[0] == "Starting Measurements..."
    order = ["Measuring FPS in HW-only mode", "Measuring FPS (and Power on supported platforms) in streaming mode",
             "Measuring HW Latency"]
    assert [line for line in lines if line in order] == order
    summary = benchmark_summary(r.stdout)
    hw_only = re.search(r"^FPS     \(hw_only\)                 = ([\d.e+]+)$", summary, re.M)
    streaming = re.search(r"^        \(streaming\)               = ([\d.e+]+)$", summary, re.M)
    latency = re.search(r"^Latency \(hw\)                      = ([\d.e+-]+) ms$", summary, re.M)
    # Never above the declared rate; the declared latency exactly, as a pipelined device has it.
    assert 0 < float(hw_only.group(1)) <= 200 and 0 < float(streaming.group(1)) <= 200
    assert float(latency.group(1)) == 2.5
    assert "(overall)" not in summary
    assert f"Device {DEVICE}:\n  Power in streaming mode (average) = " in summary
    assert re.search(r"^                          \(max\)     = [\d.]+ W$", summary, re.M)
    rows = out.read_text().splitlines()
    assert len(rows) == 2


def test_benchmark_without_power_measurement(cli, two_groups, tmp_path):
    env = devices_env(tmp_path, [{"id": DEVICE, "capabilities": {"power": False}}])
    r = cli("benchmark", two_groups, "-t", 1, env=env, timeout=120)
    assert r.returncode == 0, r.stderr
    summary = benchmark_summary(r.stdout)
    assert "Device " not in summary
    # Two groups: two blocks, no names.
    assert summary.count("FPS     (hw_only)") == 2
    assert "first" not in summary and "second" not in summary


def test_benchmark_power_without_a_sample_says_so(cli, model, tmp_path):
    # One sample every 8244 us x 1024: a one-second run takes none, and the device's zeros are not what it drew.
    out = tmp_path / "bench.csv"
    r = cli("benchmark", model, "-t", 1, "--sampling-period", 8244, "--averaging-factor", 1024, "--csv", out,
            timeout=120)
    assert r.returncode == 0, r.stderr
    summary = benchmark_summary(r.stdout)
    assert summary.endswith(f"Device {DEVICE}:\n"
                            "  No power samples were taken: the run was shorter than one sample period\n")
    assert out.read_text().splitlines()[1].split(",")[7:] == ["", "", ""]


@pytest.mark.parametrize("args, code", [
    (["--device-count", 2, "--csv", "b.csv"], 111),
    (["--no-power"], None),
    (["-t", 0], None),
])
def test_benchmark_refused_command_lines(cli, model, args, code):
    r = cli("benchmark", model, *args)
    assert r.returncode != 0
    if code is not None:
        assert r.returncode == code
        assert "Writing power measurements in csv format is not supported for multiple devices" in r.stderr


def test_benchmark_failed_first_run_stops_at_once(cli, model, tmp_path):
    env = devices_env(tmp_path, [{"id": DEVICE, "faults": [{"operation": "configure", "status": 19}]}])
    r = cli("benchmark", model, "-t", 1, env=env, timeout=60)
    assert r.returncode == 19
    assert "Measuring FPS in HW-only mode failed" in r.stderr
    assert "streaming mode" not in r.stdout
