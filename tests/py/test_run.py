"""The run command end to end: modes, limits, directories, CSV, progress and measurements."""
import csv
import io
import json
import pathlib
import re

import pytest

from run_helpers import compose, frame_hash, group, journalled_writes, network, simple_group, stream, summary

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"

# The simulated core holds every frame this long and reports exactly this hardware latency.
LATENCY_US = 20000
RUN_HEADER = ("net_name,status,status_description,fps,num_of_frames,send_rate,recv_rate,hw_latency,overall_latency,"
              "min_power,average_power,max_power,min_current,average_current,max_current,min_temp,average_temp,"
              "max_temp")


@pytest.fixture
def model(tmp_path):
    return compose(tmp_path, "net.qim", [simple_group("net", fps=0, latency_us=LATENCY_US)])


@pytest.mark.parametrize("mode, transform", [("streaming", "true"), ("hw_only", "false")])
def test_frame_count_run_in_both_modes(cli, model, mode, transform):
    r = cli("run", model, "-m", mode, "-c", 40, "--dont-show-progress", timeout=60)
    assert r.returncode == 0, r.stderr
    assert f"Running {mode} inference ({model}):\n  Transform data: {transform}\n" in r.stdout
    values = summary(r.stdout)
    assert " Network group: net\n" in r.stdout
    assert values["Duration"] == "00:00:00"
    assert "Frames count" not in values
    assert float(values["FPS"]) > 0
    # 64 bytes in, 8 bytes out per frame; the console rounds to two decimals
    fps = float(values["FPS"])
    assert float(values["Send Rate"]) == pytest.approx(fps * 64 * 8e-6, abs=0.006)
    assert float(values["Recv Rate"]) == pytest.approx(fps * 8 * 8e-6, abs=0.006)


def test_time_run_shows_frames_count(cli, model):
    r = cli("run", model, "-t", 1, "-m", "hw_only", "--dont-show-progress", timeout=60)
    assert r.returncode == 0, r.stderr
    values = summary(r.stdout)
    assert int(values["Frames count"]) > 0
    assert "Duration" not in values


def test_batches_of_frames(cli, model, tmp_path):
    out = tmp_path / "r.csv"
    r = cli("run", model, "-c", 12, "--batch-size", 4, "--csv", out, "--dont-show-progress")
    assert r.returncode == 0, r.stderr
    rows = list(csv.DictReader(io.StringIO(out.read_text())))
    assert rows[0]["num_of_frames"] == "12"
    r = cli("run", model, "-t", 1, "--net-batch-size", "net/main=3", "--csv", out, "--dont-show-progress")
    assert r.returncode == 0, r.stderr
    assert int(next(csv.DictReader(io.StringIO(out.read_text())))["num_of_frames"]) > 0
    r = cli("run", model, "-t", 1, "--net-batch-size", "other/net=3", "--dont-show-progress")
    assert r.returncode == 2
    assert "Did not find any network named other/net. Use 'parse-qim' option to see network names." in r.stderr


def test_csv_columns_and_values(cli, model, tmp_path):
    out = tmp_path / "results.csv"
    r = cli("run", model, "-c", 30, "--csv", out, "--dont-show-progress")
    assert r.returncode == 0, r.stderr
    assert f"> Writing inference results to '{out}'... done.\n" in r.stdout
    lines = out.read_text().splitlines()
    assert lines[0] == RUN_HEADER
    assert len(lines) == 2
    fields = lines[1].split(",")
    assert len(fields) == 18
    assert fields[:3] == ["net", "0", "KELZO_SUCCESS"]
    fps, frames, send, recv = float(fields[3]), int(fields[4]), float(fields[5]), float(fields[6])
    assert frames == 30 and fps > 0
    assert send / fps == pytest.approx(64 * 8e-6, rel=1e-3)
    assert recv / fps == pytest.approx(8 * 8e-6, rel=1e-3)
    # no latency asked for, no device measurement: eleven empty fields
    assert fields[7:] == [""] * 11


def test_csv_of_a_failed_run_keeps_one_row_per_group(cli, tmp_path):
    model = compose(tmp_path, "m.qim", [simple_group("net")])
    bad = tmp_path / "short.bin"
    bad.write_bytes(b"\0" * 10)
    out = tmp_path / "r.csv"
    r = cli("run", model, "-c", 5, "--input-files", bad, "--csv", out, "--dont-show-progress")
    assert r.returncode == 2
    row = out.read_text().splitlines()[1]
    assert row.startswith("net,2,")
    assert row.endswith("," * 15)
    assert "> Inference result:" not in r.stdout


def test_csv_quotes_fields_with_commas(cli, tmp_path):
    model = compose(tmp_path, "m.qim", [simple_group("a,b")])
    out = tmp_path / "r.csv"
    r = cli("run", model, "-c", 5, "--csv", out, "--dont-show-progress")
    assert r.returncode == 0, r.stderr
    row = next(csv.reader(io.StringIO(out.read_text().splitlines()[1])))
    assert row[0] == "a,b" and len(row) == 18


def test_directory_runs_only_qim_files(cli, tmp_path):
    models = tmp_path / "models"
    models.mkdir()
    compose(models, "a.qim", [simple_group("first")])
    compose(models, "b.qim", [simple_group("second")])
    (models / "c.txt").write_text("not a model")
    compose(models, "d.QIM", [simple_group("third")])
    out = tmp_path / "r.csv"
    r = cli("run", models, "-c", 5, "--csv", out, "--dont-show-progress")
    assert r.returncode == 0, r.stderr
    banners = re.findall(r"^\*{80}\nInferring (.*):$", r.stdout, re.M)
    assert sorted(banners) == [str(models / "a.qim"), str(models / "b.qim")]
    lines = out.read_text().splitlines()
    assert lines[0] == RUN_HEADER and len(lines) == 3
    assert sorted(line.split(",")[0] for line in lines[1:]) == ["first", "second"]


def test_directory_failure_is_returned_and_the_rest_still_run(cli, tmp_path):
    models = tmp_path / "models"
    models.mkdir()
    compose(models, "good.qim", [simple_group("good")])
    compose(models, "twoin.qim", [group("twoin", [network("twoin/n", [stream("twoin/a", [2, 2, 2]),
                                                                       stream("twoin/b", [2, 2, 2])],
                                                          [stream("twoin/o", [1, 1, 4], order="NC")])])])
    r = cli("run", models, "-c", 5, "--measure-latency", "--measure-overall-latency", "--dont-show-progress")
    assert r.returncode == 6
    assert "Overall latency measurement not support multiple inputs network" in r.stderr
    assert " Network group: good\n" in r.stdout


def test_empty_directory(cli, tmp_path):
    empty = tmp_path / "empty"
    empty.mkdir()
    r = cli("run", empty)
    assert r.returncode == 2
    assert f"No QIM files were found in the directory: {empty}\n" in r.stderr


def test_two_networks_and_two_groups(cli, tmp_path):
    two_networks = compose(tmp_path, "pair.qim", [group("pair", [
        network("pair/a", [stream("pair/a_in", [2, 2, 2])], [stream("pair/a_out", [1, 1, 4], order="NC")]),
        network("pair/b", [stream("pair/b_in", [2, 2, 4])], [stream("pair/b_out", [1, 1, 2], order="NC")]),
    ])])
    r = cli("run", two_networks, "-c", 20, "--dont-show-progress")
    assert r.returncode == 0, r.stderr
    assert "  Network: pair/a\n" in r.stdout and "  Network: pair/b\n" in r.stdout
    assert "  Total bandwidth: \n    Send Rate: " in r.stdout

    two_groups = compose(tmp_path, "groups.qim", [simple_group("g1"), simple_group("g2")])
    r = cli("run", two_groups, "-c", 20, "--dont-show-progress")
    assert r.returncode == 0, r.stderr
    assert " Network group: g1\n" in r.stdout and " Network group: g2\n" in r.stdout


@pytest.mark.parametrize("mode", ["streaming", "hw_only"])
@pytest.mark.parametrize("input_files", ["{data}", "net/in={data}", None])
def test_the_device_gets_the_dataset_frames_in_turn(cli, model, tmp_path, mode, input_files):
    # Three distinct frames; each batch of two sends one dataset frame, the batches cycle through the file.
    frames = [bytes((k * 64 + i) % 251 for i in range(64)) for k in range(3)]
    data = tmp_path / "in.bin"
    data.write_bytes(b"".join(frames))
    journal = tmp_path / "journal.jsonl"
    files = [] if input_files is None else ["--input-files", input_files.format(data=data)]
    r = cli("run", model, "-m", mode, "-c", 8, "--batch-size", 2, *files, "--dont-show-progress",
            env={"KELZORT_SIM_JOURNAL": str(journal)})
    assert r.returncode == 0, r.stderr
    if input_files is not None:
        assert "  Transform data: true\n    Type:      auto\n    Quantized: true\n" in r.stdout
    sent = [b"\xab" * 64] * 4 if input_files is None else [frames[0], frames[1], frames[2], frames[0]]
    assert journalled_writes(journal, "net/in") == [frame_hash(f) for f in sent for _ in range(2)]


def test_progress_lines(cli, model):
    r = cli("run", model, "-c", 50, timeout=60)
    assert r.returncode == 0, r.stderr
    assert re.search(r"Network net/main: 100% \| 50/50 \| FPS: \d+\.\d\d \| ETA: 00:00:00\n", r.stdout)
    r = cli("run", model, "-t", 1, "--measure-latency", timeout=60)
    assert r.returncode == 0, r.stderr
    line = re.search(r"Network net/main: 100% \| \d+ \| HW Latency: (\d+\.\d\d) ms \| ETA: 00:00:00\n", r.stdout)
    assert line and float(line.group(1)) == LATENCY_US / 1000


def test_dont_show_progress_prints_no_progress(cli, model):
    r = cli("run", model, "-c", 10, "--dont-show-progress")
    assert r.returncode == 0, r.stderr
    assert "Network net/main:" not in r.stdout


@pytest.mark.parametrize("limit", [("-t", 2), ("-c", 20)])
def test_fps_keeps_to_the_declared_frame_rate(cli, tmp_path, limit):
    # Frame k is ready no earlier than k + 1 periods after the run started, so no run beats the rate; load can
    # only make it slower, by any amount, so how close a run comes to the rate is measured in bench/.
    model = compose(tmp_path, "paced.qim", [simple_group("paced", fps=100)])
    r = cli("run", model, *limit, "-m", "hw_only", "--dont-show-progress", timeout=60)
    assert r.returncode == 0, r.stderr
    assert 0 < float(summary(r.stdout)["FPS"]) <= 100


def test_groups_of_one_model_share_the_device_time(cli, tmp_path):
    # Two groups on the round-robin virtual device take turns: every frame of either takes 1/100 s of the one
    # device, so together they reach 100 (50 each), where each would reach 100 on a device of its own. The groups'
    # own timers may start a little apart, which adds a few percent to the sum; load can only make them slower.
    model = compose(tmp_path, "shared.qim", [simple_group("g1", fps=100), simple_group("g2", fps=100)])
    r = cli("run", model, "-t", 3, "-m", "hw_only", "--dont-show-progress", timeout=60)
    assert r.returncode == 0, r.stderr
    fps = [float(value) for value in re.findall(r" Network group: g\d\n(?:    .*\n)*?    FPS: ([\d.]+)", r.stdout)]
    assert len(fps) == 2 and all(20 <= value <= 100 for value in fps), fps
    assert sum(fps) <= 110, fps


@pytest.mark.parametrize("mode", ["streaming", "hw_only"])
@pytest.mark.parametrize("fps, latency_us", [(0, LATENCY_US), (50, 3500)])
def test_measure_latency_reports_the_declared_latency(cli, mode, fps, latency_us, tmp_path):
    # A paced device is pipelined: its latency is the declared one, not the wait for the next slot.
    model = compose(tmp_path, "lat.qim", [simple_group("net", fps=fps, latency_us=latency_us)])
    out = tmp_path / "r.csv"
    r = cli("run", model, "-m", mode, "-c", 20, "--measure-latency", "--measure-overall-latency", "--csv", out,
            "--dont-show-progress")
    assert r.returncode == 0, r.stderr
    values = summary(r.stdout)
    assert float(values["HW Latency"]) == latency_us / 1000
    assert float(values["Overall Latency"]) >= float(values["HW Latency"])
    # no duration with latency measurement: no frame rate, no rates
    assert "FPS" not in values and "Send Rate" not in values
    fields = out.read_text().splitlines()[1].split(",")
    assert fields[3] == "" and float(fields[7]) == pytest.approx(latency_us / 1000, abs=1e-6)
    assert float(fields[8]) > 0


def test_overall_latency_of_batches_beyond_the_latency_history(cli, tmp_path):
    # An unpaced device takes a whole batch at once: more frames in flight than the meter's usual history.
    model = compose(tmp_path, "lat.qim", [simple_group("net", fps=0, latency_us=50000)])
    r = cli("run", model, "-c", 2400, "--batch-size", 600, "--measure-latency", "--measure-overall-latency",
            "--dont-show-progress")
    assert r.returncode == 0, r.stderr
    values = summary(r.stdout)
    assert float(values["HW Latency"]) == 50
    assert float(values["Overall Latency"]) >= 50


def test_device_measurements(cli, model, tmp_path):
    # A sample every 140 us: even a short run takes some.
    fast = ["--sampling-period", 140, "--averaging-factor", 1]
    r = cli("run", model, "-c", 20, "--measure-power", *fast, "--measure-temp", "--dont-show-progress")
    assert r.returncode == 0, r.stderr
    assert "  Device: 0000:01:00.0\n" in r.stdout
    assert re.search(r"    Average power consumption: [\d.]+ W\n", r.stdout)
    assert re.search(r"    Average chip temperature: [\d.]+C\n", r.stdout)
    out = tmp_path / "r.csv"
    r = cli("run", model, "-c", 20, "--measure-current", *fast, "--csv", out, "--dont-show-progress")
    assert r.returncode == 0, r.stderr
    assert re.search(r"    Average current consumption: [\d.]+ mA\n", r.stdout)
    fields = out.read_text().splitlines()[1].split(",")
    assert fields[9:12] == ["", "", ""] and all(fields[12:15]) and fields[15:] == ["", "", ""]


def test_measurements_without_a_sample_say_so(cli, model, tmp_path):
    # One sample every 8244 us x 1024: a short run takes none, and the device's zeros are not what it drew.
    out = tmp_path / "r.csv"
    r = cli("run", model, "-c", 5, "--measure-current", "--sampling-period", 8244, "--averaging-factor", 1024,
            "--csv", out, "--dont-show-progress")
    assert r.returncode == 0, r.stderr
    assert "    No current samples were taken: the run was shorter than one sample period\n" in r.stdout
    assert "current consumption" not in r.stdout
    assert out.read_text().splitlines()[1].split(",")[12:15] == ["", "", ""]


def test_net_batch_size_names_a_network_of_one_group_among_several(cli, tmp_path):
    model = compose(tmp_path, "groups.qim", [simple_group("g1"), simple_group("g2")])
    out = tmp_path / "r.csv"
    r = cli("run", model, "-t", 1, "--net-batch-size", "g2/main=3", "--csv", out, "--dont-show-progress")
    assert r.returncode == 0, r.stderr
    assert all(int(line.split(",")[4]) > 0 for line in out.read_text().splitlines()[1:])
    r = cli("run", model, "-t", 1, "--net-batch-size", "g3/main=3", "--dont-show-progress")
    assert r.returncode == 2
    assert "Did not find any network named g3/main." in r.stderr


def test_measure_stats_writes_pipeline_statistics(cli, model, tmp_path):
    out = tmp_path / "stats.csv"
    r = cli("run", model, "-c", 300, "--dont-show-progress", "measure-stats", "--elem-fps", "--elem-queue-size",
            "--output-path", out)
    assert r.returncode == 0, r.stderr
    assert f"> Writing pipeline statistics to '{out}'... done.\n" in r.stdout
    lines = out.read_text().splitlines()
    assert lines[0] == "net_name,vstream_name,param_type,element,mean,min,max,var,sd,mean_sd,index"
    assert len(lines) > 1
    for line in lines[1:]:
        fields = line.split(",")
        assert len(fields) == 11 and fields[0] == "net"
        assert all(re.fullmatch(r"-?\d+\.\d{4}|-", f) for f in fields[4:10])


def test_elements_without_enough_frames_are_reported_not_written(cli, model, tmp_path):
    out = tmp_path / "stats.csv"
    r = cli("run", model, "-c", 20, "--dont-show-progress", "measure-stats", "--elem-fps", "--output-path", out)
    assert r.returncode == 0, r.stderr
    assert "No fps data has been collected for element" in r.stderr
    assert "Collection begins after the element has processed 100 frames..." in r.stderr
    assert out.read_text().splitlines() == ["net_name,vstream_name,param_type,element,mean,min,max,var,sd,mean_sd,index"]


def test_one_progress_line_per_network(cli, tmp_path):
    model = compose(tmp_path, "pair.qim", [group("pair", [
        network("pair/a", [stream("pair/a_in", [2, 2, 2])], [stream("pair/a_o1", [1, 1, 4], order="NC"),
                                                            stream("pair/a_o2", [1, 1, 2], order="NC")]),
        network("pair/b", [stream("pair/b_in", [2, 2, 4])], [stream("pair/b_out", [1, 1, 2], order="NC")]),
    ])])
    r = cli("run", model, "-c", 30, timeout=60)
    assert r.returncode == 0, r.stderr
    # the bar counts frames of the first output only, so two outputs still make 30 frames
    assert re.search(r"^Network pair/a: 100% \| 30/30 \| FPS: ", r.stdout, re.M)
    assert re.search(r"^Network pair/b: 100% \| 30/30 \| FPS: ", r.stdout, re.M)


@pytest.mark.parametrize("name", ["single_network", "two_networks", "two_groups", "nms_output"])
@pytest.mark.parametrize("mode", ["streaming", "hw_only"])
def test_committed_examples_run(cli, name, mode):
    model = EXAMPLES / f"{name}.qim"
    groups = [g["name"] for g in json.loads((EXAMPLES / f"{name}.json").read_text())["network_groups"]]
    r = cli("run", model, "-m", mode, "-c", 6, "--dont-show-progress", timeout=60)
    assert r.returncode == 0, r.stderr
    for group_name in groups:
        assert f" Network group: {group_name}\n" in r.stdout
    assert float(summary(r.stdout)["FPS"]) > 0


@pytest.mark.parametrize("model", sorted(EXAMPLES.glob("*.qim")), ids=lambda path: path.stem)
def test_every_example_runs_clean_through_the_commands_that_read_it(cli, model, tmp_path):
    groups = json.loads(model.with_suffix(".json").read_text())["network_groups"]
    runtime_data = tmp_path / "rd.json"
    r = cli("run", model, "-c", 4, "--dont-show-progress", "collect-runtime-data", "--output-path", runtime_data)
    assert r.returncode == 0, r.stderr
    after_run = json.loads(runtime_data.read_text())["network_groups"]
    # The action lists of the model's dynamic contexts decode, and stay on the device for a later download.
    action_list = tmp_path / "al.json"
    r = cli("fw-control", "action-list", "--output-file", action_list)
    assert r.returncode == 0, r.stderr
    later = json.loads(action_list.read_text())["network_groups"]
    assert [g[0]["contexts"] for g in later] == [g[0]["contexts"] for g in after_run]
    r = cli("parse-qim", model)
    assert r.returncode == 0, r.stderr
    for group_name in (g["name"] for g in groups):
        assert group_name in r.stdout
