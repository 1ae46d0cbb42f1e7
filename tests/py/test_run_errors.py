"""The run command's option checks, its refusals of bad input and the failures that end it: clear message, non-zero
exit, no hang."""
import csv
import json
import os
import pathlib
import zlib

import pytest

from run_helpers import compose, group, network, simple_group, stream

CORPUS = pathlib.Path(__file__).resolve().parents[1] / "data" / "qim_corpus"

PCIE, ETH = "0000:01:00.0", "10.0.0.7"  # an Ethernet device runs without a virtual device
FAILED = " measurement failed, status KELZO_INTERNAL_FAILURE(8)\n"
TEMPERATURE = {"operation": "get_chip_temperature", "status": 8}
POWER = {"operation": "get_power_measurement", "status": 8}


@pytest.fixture
def model(tmp_path):
    return compose(tmp_path, "net.qim", [simple_group("net")])


@pytest.mark.parametrize("args, message", [
    ([], "Single QIM file/directory is required"),
    (["{m}", "-c", "10", "--batch-size", "4"], "--batch-size should be a divisor of --frames-count if provided"),
    (["{m}", "--sampling-period", "1100"], "--sampling-period requires --measure-power or --measure-current"),
    (["{m}", "--averaging-factor", "256"], "--averaging-factor requires --measure-power or --measure-current"),
    (["{m}", "--device-count", "2", "--csv", "x.csv", "--measure-temp"],
     "Writing measurements in csv format is not supported for multiple devices"),
    (["{m}", "-s", "0000:01:00.0", "-s", "0000:02:00.0", "--csv", "x.csv", "--measure-power"],
     "Writing measurements in csv format is not supported for multiple devices"),
    (["{m}", "-m", "hw_only", "--multi-process-service"], "--hw-only mode is not supported for multi process service"),
    (["{m}", "--multi-process-service", "collect-runtime-data"],
     "Passing runtime data is not supported for multi process service"),
    (["{m}", "-m", "hw_only", "--dot", "g.dot"],
     "Generating .dot file for pipeline graph is impossible when running in 'hw-only' mode"),
    (["{m}", "measure-stats"], "No measurement flags provided; Run 'kelzortcli run measure-stats --help' for options"),
    (["{m}", "--net-batch-size", "net/main=70000"], "--net-batch-size batch must be between 1 and 65535"),
    (["{m}", "collect-runtime-data", "--batch-to-measure", "70000"], "--batch-to-measure must be at most 65535"),
    (["{m}", "--csv", "s.csv", "measure-stats", "--elem-fps", "--output-path", "s.csv"],
     "--csv and measure-stats --output-path must name different files"),
    (["{m}", "--csv", "pipeline_stats.csv", "measure-stats", "--elem-latency"],
     "--csv and measure-stats --output-path must name different files"),
    (["{m}", "--csv", "no/../s.csv", "measure-stats", "--elem-fps", "--output-path", "./s.csv"],
     "--csv and measure-stats --output-path must name different files"),
])
def test_option_checks_exit_111(cli, model, args, message):
    r = cli("run", *[a.format(m=model) for a in args], timeout=30)
    assert r.returncode == 111
    assert message in r.stderr
    assert "> Inference result:" not in r.stdout


@pytest.mark.parametrize("args, message", [
    (["--csv", "dangling", "measure-stats", "--elem-fps", "--output-path", "later.csv"],
     "--csv and measure-stats --output-path must name different files"),
    (["--csv", "g.dot", "--dot", "g.dot"], "--csv and --dot must name different files"),
    (["--csv", "r.json", "collect-runtime-data", "--output-path", "r.json"],
     "--csv and collect-runtime-data --output-path must name different files"),
    (["--csv", "runtime_data_net.json", "collect-runtime-data"],
     "--csv and collect-runtime-data --output-path must name different files"),
    (["-s", "0000:01:00.0", "-s", "0000:02:00.0", "--csv", "sub/0000:02:00.0_r.json", "collect-runtime-data",
      "--output-path", "sub/r.json"], "--csv and collect-runtime-data --output-path must name different files"),
    (["--dot", "dangling.dot", "measure-stats", "--elem-fps", "--output-path", "g.dot"],
     "measure-stats --output-path and --dot must name different files"),
])
def test_outputs_that_name_one_file_exit_111(cli, model, tmp_path, args, message):
    """Links are followed before the outputs are compared, dangling ones too; runtime-data paths are compared as
    the run will name them."""
    (tmp_path / "dangling").symlink_to("later.csv")
    (tmp_path / "dangling.dot").symlink_to("g.dot")
    (tmp_path / "sub").mkdir()
    r = cli("run", model, "-c", 5, "--dont-show-progress", *args, timeout=30)
    assert r.returncode == 111, r.stderr
    assert message in r.stderr
    assert not (tmp_path / "later.csv").exists() and not (tmp_path / "g.dot").exists()


def test_runtime_data_of_a_folder_run_is_compared_per_model_file(cli, model, tmp_path):
    r = cli("run", tmp_path, "-c", 5, "--csv", "runtime_data_net.json", "collect-runtime-data", timeout=30)
    assert r.returncode == 111, r.stderr
    assert "--csv and collect-runtime-data --output-path must name different files" in r.stderr


@pytest.mark.parametrize("args, message", [
    (["run", "{m}", "--csv", "net.qim"], "--csv must not name an input file: the model file {m}"),
    (["run", "{m}", "measure-stats", "--elem-fps", "--output-path", "link.csv"],
     "measure-stats --output-path must not name an input file: the model file {m}"),
    (["run", "{m}", "--input-files", "in.bin", "--csv", "hard.bin"],
     "--csv must not name an input file: --input-files in.bin"),
    (["run", "{m}", "--input-files", "net/in=data.dot", "--dot", "./data.dot"],
     "--dot must not name an input file: --input-files data.dot"),
    (["run", "{m}", "--input-files", "runtime_data_net.json", "collect-runtime-data"],
     "collect-runtime-data --output-path must not name an input file: --input-files runtime_data_net.json"),
    (["run", "{t}", "--csv", "other.qim"], "--csv must not name an input file: the model file {t}/other.qim"),
    (["run", "{t}", "collect-runtime-data", "--output-path", "same.json"],
     "collect-runtime-data --output-path names one file for both"),
    (["run", "{t}", "--device-count", "2", "collect-runtime-data", "--output-path", "same.json"],
     "collect-runtime-data --output-path names one file for both"),
    (["benchmark", "{m}", "--csv", "link.csv"], "--csv must not name an input file: the model file {m}"),
    (["benchmark", "{m}", "--input-files", "in.bin", "--csv", "in.bin"],
     "--csv must not name an input file: --input-files in.bin"),
    (["run2", "-j", "data.json", "set-net", "{m}", "set-vstream", "net/in", "--input-file", "data.json"],
     "--json must not name an input file: --input-file data.json"),
    (["run2", "-m", "raw_sync", "set-net", "model.json", "measure-fw-actions", "--output-path", "model.json"],
     "measure-fw-actions --output-path must not name an input file: the model file model.json"),
    (["run2", "-j", "r.json", "-m", "raw_sync", "set-net", "{m}", "measure-fw-actions", "--output-path", "r.json"],
     "--json and measure-fw-actions --output-path must name different files"),
])
def test_outputs_that_name_an_input_or_one_file_per_model_exit_111(cli, model, tmp_path, args, message):
    """An output is compared with every input (a folder's model files too) after its links are followed; the
    runtime data of a folder run needs a file per model file. Nothing is opened before the check."""
    compose(tmp_path, "other.qim", [simple_group("other")])
    (tmp_path / "in.bin").write_bytes(bytes(64))
    os.link(tmp_path / "in.bin", tmp_path / "hard.bin")
    (tmp_path / "link.csv").symlink_to("net.qim")
    for name in ("data.dot", "data.json", "runtime_data_net.json"):
        (tmp_path / name).write_bytes(bytes(range(64)))
    (tmp_path / "model.json").write_bytes(model.read_bytes())
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()}
    r = cli(*[a.format(m=model, t=tmp_path) for a in args], timeout=30)
    assert r.returncode == 111, r.stderr
    assert message.format(m=model, t=tmp_path) in r.stderr
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()} == before


@pytest.mark.parametrize("args", [
    ["-c", "12", "--batch-size", "4"],
    ["-t", "1", "--batch-size", "3"],
    ["-c", "4", "--sampling-period", "1100", "--measure-current"],
    ["-c", "4", "--device-count", "2", "--csv", "{tmp}/x.csv"],
    ["-c", "4", "measure-stats", "--vstream-latency", "--output-path", "{tmp}/s.csv"],
])
def test_option_combinations_that_pass_the_checks(cli, model, tmp_path, args):
    devices = tmp_path / "devices.json"
    devices.write_text(json.dumps({"devices": [{"id": "0000:01:00.0"}, {"id": "0000:02:00.0"}]}))
    r = cli("run", model, "--dont-show-progress", *[a.format(tmp=tmp_path) for a in args],
            env={"KELZORT_SIM_DEVICES": str(devices)}, timeout=60)
    assert r.returncode == 0, r.stderr
    assert "> Inference result:" in r.stdout


@pytest.mark.parametrize("args", [
    ["-c", "5", "-t", "5"],
    ["--net-batch-size", "net/main=2", "-c", "4"],
    ["--measure-power", "--measure-current"],
    ["--measure-power", "--multi-process-service"],
    ["--measure-overall-latency"],
    ["--dot", "graph.txt"],
    ["-m", "fast"],
])
def test_cli11_relations_refuse(cli, model, args):
    r = cli("run", model, *args, timeout=30)
    assert r.returncode not in (0, 111)
    assert r.stderr


def test_missing_model(cli, tmp_path):
    r = cli("run", tmp_path / "nope.qim", timeout=30)
    assert r.returncode != 0
    assert "nope.qim" in r.stderr


def test_corrupt_model(cli, model, tmp_path):
    # Braces in the path reach the log as text, not as a format.
    corrupt = tmp_path / "cor{rupt}{0}.qim"
    data = bytearray(model.read_bytes())
    data[-1] ^= 0xFF
    corrupt.write_bytes(bytes(data))
    r = cli("run", corrupt, "-c", 5, timeout=30)
    assert r.returncode == 26
    assert f"Failed reading qim file {corrupt}\n" in r.stderr
    assert "LOG ERROR" not in r.stderr


def test_model_name_that_is_not_utf8(cli, tmp_path):
    """Names end up in JSON documents: a model file with other bytes in a name is refused when read."""
    model = compose(tmp_path, "named.qim", [group("grp~", [network("n/main", [stream("n/in", [2, 2, 2])],
                                                                    [stream("n/out", [1, 1, 4], order="NC")])])])
    data = model.read_bytes().replace(b"grp~", b"grp\xff")
    body = data[20:]
    model.write_bytes(data[:16] + zlib.crc32(body).to_bytes(4, "little") + body)
    r = cli("run", model, "-c", 5, "collect-runtime-data", timeout=30)
    assert r.returncode == 26
    assert f"Failed loading model file '{model}': network group 0: name is not valid UTF-8" in r.stderr


@pytest.mark.parametrize("content", [b"\0" * 65, b""], ids=["65 bytes", "empty"])
def test_input_file_not_whole_frames(cli, model, tmp_path, content):
    data = tmp_path / "in.bin"
    data.write_bytes(content)
    for mode in ("streaming", "hw_only"):
        r = cli("run", model, "-m", mode, "-c", 5, "--input-files", data, timeout=30)
        assert r.returncode == 2
        assert (f"Input file ({data}) size {len(content)} must be a multiple of the frame size 64 (net/in)"
                in r.stderr)


def test_unknown_input_name(cli, model, tmp_path):
    data = tmp_path / "in.bin"
    data.write_bytes(b"\0" * 64)
    r = cli("run", model, "-c", 5, "--input-files", f"other={data}", timeout=30)
    assert r.returncode == 2
    assert "Missing input file for input: net/in" in r.stderr


def test_input_count_must_match(cli, tmp_path):
    two = compose(tmp_path, "two.qim", [group("two", [network("two/n", [stream("two/a", [2, 2, 2]),
                                                                          stream("two/b", [2, 2, 2])],
                                                                 [stream("two/o", [1, 1, 4], order="NC")])])])
    data = tmp_path / "in.bin"
    data.write_bytes(b"\0" * 8)
    r = cli("run", two, "-c", 5, "--input-files", f"two/a={data}", timeout=30)
    assert r.returncode == 2
    assert "Number of input files (1) must be equal to the number of inputs (2)" in r.stderr


@pytest.mark.parametrize("kind, code, message", [
    ("folder", 105, "--input-files: File is actually a directory: {}"),
    # Refused at once: a FIFO's open would wait for a writer, a device gives bytes without end.
    ("FIFO", 13, "CHECK failed - Error opening file {}\n"),
    ("device", 13, "CHECK failed - Error opening file {}\n"),
])
def test_input_file_that_is_not_a_regular_file(cli, model, tmp_path, kind, code, message):
    path = {"folder": tmp_path, "FIFO": tmp_path / "fifo", "device": pathlib.Path("/dev/zero")}[kind]
    if kind == "FIFO":
        os.mkfifo(path)
    r = cli("run", model, "-c", 5, "--input-files", path, timeout=30)
    assert r.returncode == code
    assert message.format(path) in r.stderr


@pytest.mark.parametrize("device", ["0000:09:00.0", "10.0.0.99"])
def test_unknown_device_id(cli, model, device):
    option = "--ip" if "." in device and ":" not in device else "-s"
    r = cli("run", model, "-c", 5, option, device, timeout=30)
    assert r.returncode != 0
    assert device in r.stderr


def test_device_without_measurement_capabilities(cli, model, tmp_path):
    devices = tmp_path / "devices.json"
    none = {"power": False, "current": False, "temperature": False}
    devices.write_text(json.dumps({"devices": [{"id": "0000:01:00.0", "capabilities": none},
                                               {"id": "10.0.0.7", "capabilities": none}]}))
    env = {"KELZORT_SIM_DEVICES": str(devices)}
    # Nothing was asked of the missing sensors: a virtual device and a single Ethernet device both run.
    for selection in (["-s", "0000:01:00.0"], ["--ip", "10.0.0.7"]):
        r = cli("run", model, "-c", 5, *selection, "--dont-show-progress", env=env, timeout=30)
        assert r.returncode == 0, r.stderr
    for flag, text in [("--measure-power", "Power measurement not supported"),
                       ("--measure-current", "Current measurement not supported"),
                       ("--measure-temp", "Temperature measurement not supported")]:
        r = cli("run", model, "-c", 5, flag, env=env, timeout=30)
        assert r.returncode == 6
        assert text in r.stderr


@pytest.mark.parametrize("mode", ["streaming", "hw_only"])
def test_failed_shutdown_still_ends_the_run(cli, model, tmp_path, mode):
    devices = tmp_path / "devices.json"
    devices.write_text(json.dumps({"devices": [{"id": "0000:01:00.0",
                                                "faults": [{"operation": "shutdown", "status": 8}]}]}))
    r = cli("run", model, "-t", 1, "-m", mode, "--dont-show-progress",
            env={"KELZORT_SIM_DEVICES": str(devices)}, timeout=60)
    assert r.returncode == 8
    assert "CHECK_SUCCESS failed with status=KELZO_INTERNAL_FAILURE(8)" in r.stderr
    assert "> Inference result:" not in r.stdout


@pytest.mark.parametrize("device, args, fault, shown", [
    # The first reading is the probe before the run: every reading of the run fails.
    (PCIE, ["run", "-c", 20, "--measure-temp"], {**TEMPERATURE, "after": 1}, "    Chip temperature" + FAILED),
    # Readings fail midway (one every 100 ms): the first few are not the run's temperature.
    (PCIE, ["run", "-t", 1, "--measure-temp"], {**TEMPERATURE, "after": 4}, "    Chip temperature" + FAILED),
    (ETH, ["run", "-s", ETH, "-t", 1, "--measure-temp"], {**TEMPERATURE, "after": 4}, "    Chip temperature" + FAILED),
    (PCIE, ["run", "-c", 20, "--measure-power"], POWER, "    Power" + FAILED),
    # The measurement's own start stops first: the second stop is the one at the end.
    (ETH, ["run", "-s", ETH, "-c", 20, "--measure-current"],
     {"operation": "stop_power_measurement", "status": 8, "after": 1}, "    Current" + FAILED),
    (PCIE, ["benchmark", "-t", 1], POWER, "  Power" + FAILED),
], ids=["run temperature", "run temperature midway", "run temperature on one device", "run power",
        "run current on one device", "benchmark power"])
def test_failed_measurement_ends_the_command_after_the_results(cli, devices, model, tmp_path, device, args, fault,
                                                               shown):
    # The figures would cover part of the run at most: the failure is shown in their place.
    out = tmp_path / "results.csv"
    r = cli(args[0], model, *args[1:], "--csv", out, env=devices({"id": device, "faults": [fault]}), timeout=120)
    assert r.returncode == 8, r.stderr
    assert "FPS" in r.stdout
    assert shown in r.stdout
    for figure in ("chip temperature:", "consumption:", "(average) ="):
        assert figure not in r.stdout
    [row] = csv.DictReader(out.open())
    assert row["fps"]
    assert row.get("status", "8") == "8"
    assert [name for name, value in row.items() if name.startswith(("min_", "average_", "max_")) and value] == []


@pytest.mark.parametrize("name, reason", [
    ("empty.qim", "empty file"),
    ("header_cut.qim", "truncated header"),
    ("length_past_end.qim", "truncated body"),
    ("text.qim", "not a model file"),
    ("version_2.qim", "unsupported format version 2"),
])
def test_model_files_that_cannot_be_read(cli, name, reason):
    path = CORPUS / name
    r = cli("run", path, "-c", 5, timeout=30)
    assert r.returncode == 26
    assert f"Failed loading model file '{path}': {reason}" in r.stderr


@pytest.mark.parametrize("command", [["run", "-m", "hw_only", "-c", "4"], ["benchmark", "-t", "1"]])
def test_input_files_cannot_feed_a_virtual_stream_split_over_raw_streams(cli, tmp_path, command):
    # Files hold virtual-stream frames; the second raw stream behind the one virtual input would get none.
    split = compose(tmp_path, "split.qim", [group("g", [network("g/n", [
        stream("g/a", [2, 2, 2], vstream={"name": "g/a"}), stream("g/b", [2, 2, 2], vstream={"name": "g/a"})],
        [stream("g/o", [1, 1, 4], order="NC")])])])
    data = tmp_path / "in.bin"
    data.write_bytes(b"\0" * 8)
    r = cli(command[0], split, *command[1:], "--input-files", data, timeout=60)
    assert r.returncode == 2
    assert "No input file can feed raw stream g/b: its virtual stream is fed by several raw streams" in r.stderr
