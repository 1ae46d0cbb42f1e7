"""run2 end to end: every mode on one and two models, the statistics file, latency, measurements, the action lists."""
import json
import math
import pathlib
import re
import subprocess
import time

import pytest

from process_helpers import CLI
from run_helpers import compose, simple_group

MODES = ["full_sync", "full_async", "raw_sync", "raw_async", "raw_async_single_thread"]
RATE = 100
LATENCY_US = 2000
# The first redraw comes at once, or a moment later on a busy machine.
TIMER_AT_START = re.compile(r"\[>                   \]   \d% 00:00:01\n")
TIMER_AT_END = "[===================>] 100% 00:00:00\n"


def predicted_fps(groups):
    """Frames per second of paced groups driven flat out on the round-robin device, as docs/simulated-runtime.md
    predicts (Sharing the device). Each group is (rate, threshold, timeout in ms, priority): a turn lasts
    L = max(threshold * P, timeout) with P = 1 / rate, each round gives every group of the top priority one turn,
    and the others run nothing."""
    top = max(priority for _, _, _, priority in groups)
    turns = [max(max(threshold, 1) / rate, timeout / 1000) for rate, threshold, timeout, _ in groups]
    round_time = sum(turn for turn, group in zip(turns, groups) if group[3] == top)
    return [(math.floor(turn * rate + 1e-9) / round_time) if priority == top else 0
            for turn, (rate, _, _, priority) in zip(turns, groups)]


def assert_rate(fps, predicted, seconds=1, gained=0.0):
    # A loaded machine only loses frames; the tight figure is the benchmark's. Above the share, a few frames: the
    # models start one after the other, and the first has the device alone for a moment; and what `gained` says
    # the other models left unused.
    assert 0.75 * predicted <= fps <= 1.03 * predicted + 4 / seconds + gained, (fps, predicted, gained)


@pytest.fixture
def models(tmp_path):
    """Two paced one-input models whose names differ in length."""
    return [compose(tmp_path, f"{name}.qim", [simple_group(name, fps=RATE, latency_us=LATENCY_US)])
            for name in ("a", "longer_name")]


def final_display(stdout):
    """The display as the last redraw leaves it (each redraw first erases the lines of the one before)."""
    return stdout.rsplit("\x1b[2K", 1)[-1].lstrip("\r\n")


def run2(cli, tmp_path, *args, timeout=60):
    stats = tmp_path / "stats.json"
    started = time.monotonic()
    r = cli("run2", "-j", stats, *args, timeout=timeout)
    elapsed = time.monotonic() - started
    return r, (json.loads(stats.read_text()) if stats.exists() else None), elapsed


@pytest.mark.parametrize("count", [1, 2])
@pytest.mark.parametrize("mode", MODES)
def test_each_mode_runs_for_the_time_asked_at_the_predicted_rate(cli, tmp_path, models, mode, count):
    used = models[:count]
    args = ["-t", 1, "-m", mode]
    for model in used:
        args += ["set-net", model]
    r, stats, elapsed = run2(cli, tmp_path, *args)
    assert r.returncode == 0, r.stderr
    assert 1.0 <= elapsed < 10

    assert list(stats) == ["time", "inference_mode", "network_groups", "time_to_run"]
    assert stats["inference_mode"] == mode
    assert stats["time_to_run"] == "1.00 seconds"
    assert re.fullmatch(r"\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}", stats["time"])
    # The models register with the display as their runners get ready, so in either order.
    groups = {g["name"]: g for g in stats["network_groups"]}
    assert sorted(groups) == [m.stem for m in used]
    for model, predicted in zip(used, predicted_fps([(RATE, 0, 0, 16)] * count)):
        group = groups[model.stem]
        assert list(group) == ["name", "full_qim_path", "FPS"]
        assert group["full_qim_path"] == str(model)
        assert re.fullmatch(r"\d+\.\d{6}", group["FPS"])
        assert_rate(float(group["FPS"]), predicted)

    # The display: the timer bar first, one line per model with the figures aligned, the final state last.
    assert TIMER_AT_START.match(r.stdout)
    final = final_display(r.stdout)
    assert final.startswith(TIMER_AT_END)
    lines = final.splitlines()[1:]
    width = max(len(name) for name in groups) + 1
    assert sorted(line[:width] for line in lines) == [f"{name}:".ljust(width) for name in sorted(groups)]
    assert all(line[width:].startswith(" fps: ") for line in lines)


@pytest.mark.parametrize("mode, settings", [
    ("raw_sync", [(3, 0, 16), (0, 0, 16)]),
    ("full_async", [(0, 25, 16), (0, 0, 16)]),
    ("raw_async", [(0, 0, 17), (0, 0, 16)]),
])
def test_scheduler_settings_of_each_model_set_its_share(cli, tmp_path, models, mode, settings):
    args = ["-t", 2, "-m", mode]
    for model, (threshold, timeout, priority) in zip(models, settings):
        args += ["set-net", model, "--scheduler-threshold", threshold, "--scheduler-timeout", timeout,
                 "--scheduler-priority", priority]
    r, stats, _ = run2(cli, tmp_path, *args)
    assert r.returncode == 0, r.stderr
    groups = {g["name"]: float(g["FPS"]) for g in stats["network_groups"]}
    predicted = predicted_fps([(RATE, *setting) for setting in settings])
    fps = [groups[model.stem] for model in models]
    for index, expected in enumerate(predicted):
        if expected == 0:
            assert fps[index] < 2
            continue
        # Turns the other group leaves unused (its host threads held back on a loaded machine) go to this one: a
        # frame of either takes the same device time, so this group may gain what the other fell short by.
        other = 1 - index
        left = max(0.0, predicted[other] - fps[other])
        assert_rate(fps[index], expected, seconds=2, gained=left)


@pytest.mark.parametrize("mode", ["full_sync", "full_async", "raw_async"])
def test_latency_flags_show_latencies_instead_of_the_frame_rate(cli, tmp_path, models, mode):
    r, stats, _ = run2(cli, tmp_path, "-t", 1, "-m", mode, "--measure-latency", "--measure-overall-latency",
                       "set-net", models[0])
    assert r.returncode == 0, r.stderr
    assert "Measuring latency; frames are sent one at a time and FPS will not be measured" in r.stderr
    group, = stats["network_groups"]
    assert list(group) == ["name", "full_qim_path", "hw_latency", "overall_latency"]
    declared_ms = LATENCY_US / 1000
    assert declared_ms <= group["hw_latency"] < declared_ms + 1000 / RATE + 5
    assert group["hw_latency"] <= group["overall_latency"] < 100
    assert re.search(r"^a: hw latency: \d+\.\d\d ms \| overall latency: \d+\.\d\d ms$", r.stdout, re.M)


def test_overall_latency_alone_has_no_hardware_figure(cli, tmp_path, models):
    r, stats, _ = run2(cli, tmp_path, "-t", 1, "--measure-overall-latency", "set-net", models[0])
    assert r.returncode == 0, r.stderr
    assert list(stats["network_groups"][0]) == ["name", "full_qim_path", "overall_latency"]
    assert re.search(r"^a: overall latency: \d+\.\d\d ms$", r.stdout, re.M)


def test_scheduler_off_activates_the_single_model(cli, tmp_path, models):
    for mode in ["raw_sync", "full_async"]:
        r, stats, _ = run2(cli, tmp_path, "-t", 1, "-m", mode, "--scheduling-algorithm", "none",
                           "set-net", models[0])
        assert r.returncode == 0, r.stderr
        assert "not optimized for single model usage" not in r.stderr
        assert_rate(float(stats["network_groups"][0]["FPS"]), RATE)


def test_deprecated_mode_values_still_run(cli, tmp_path, models):
    r, stats, _ = run2(cli, tmp_path, "-t", 1, "-m", "raw", "set-net", models[0])
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("'raw' is deprecated, please use 'raw_sync' instead.\n")
    assert stats["inference_mode"] == "raw_sync"


@pytest.mark.parametrize("mode", MODES)
def test_a_slow_model_ends_on_time_in_every_mode(cli, tmp_path, mode):
    # A frame takes 20 s: the run ends with frames and jobs in flight, which the stop cuts short.
    model = compose(tmp_path, "slow.qim", [simple_group("slow", fps=0.05)])
    started = time.monotonic()
    r = cli("run2", "-t", 2, "-m", mode, "set-net", model)
    assert r.returncode == 0, r.stderr
    assert time.monotonic() - started < 6


def test_threads_carry_their_names(cli, models):
    expected = {"NG_INFER", "WRITE", "READ", "LIVE_PRINTER"}
    names = set()
    process = subprocess.Popen([str(CLI), "run2", "-t", "10", "set-net", str(models[0])], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        while process.poll() is None and not expected <= names:
            for comm in pathlib.Path(f"/proc/{process.pid}/task").glob("*/comm"):
                try:
                    names.add(comm.read_text().strip())
                except OSError:
                    pass  # the thread ended meanwhile
            time.sleep(0.05)
    finally:
        process.terminate()
        process.wait(timeout=60)
    assert expected <= names


def measured_device(**capabilities):
    return {"id": "0000:01:00.0", "capabilities": capabilities,
            "sensors": {"power": 1.5, "current": 450, "ts0_temperature": 40.0, "ts1_temperature": 42.0}}


def test_measurements_per_device_on_display_and_in_the_file(cli, devices, tmp_path, models):
    env = devices(measured_device(power=True, current=True, temperature=True))
    stats_path = tmp_path / "stats.json"
    r = cli("run2", "-t", 1, "-j", stats_path, "--measure-power", "--measure-temp", "set-net", models[0], env=env)
    assert r.returncode == 0, r.stderr
    device, = json.loads(stats_path.read_text())["devices"]
    assert list(device) == ["device_id", "power", "temperature"]
    assert device["device_id"] == "0000:01:00.0"
    assert device["power"] == {"min": "1.500000 W", "max": "1.500000 W", "average": "1.500000 W"}
    assert list(device["temperature"]) == ["min", "max", "average"]
    assert all(v.endswith(" C") for v in device["temperature"].values())
    final = final_display(r.stdout)
    assert "\nMeasurements for device 0000:01:00.0\n\tMinimum power consumption: 1.50 W\n" in final
    assert "\tAverage chip temperature: " in final


@pytest.mark.parametrize("flag, missing, message", [
    ("--measure-power", "power", "Power measurement not supported. Disable the power-measure option"),
    ("--measure-current", "current", "Current measurement not supported. Disable the current-measure option"),
    ("--measure-temp", "temperature", "Temperature measurement not supported. Disable the temp-measure option"),
])
def test_a_device_that_cannot_measure_is_refused(cli, devices, models, flag, missing, message):
    env = devices(measured_device(**{missing: False}))
    started = time.monotonic()
    r = cli("run2", "-t", 30, flag, "set-net", models[0], env=env)
    assert r.returncode == 6
    assert message in r.stderr
    assert time.monotonic() - started < 20


@pytest.mark.parametrize("flag, fault, mode, message", [
    ("--measure-power", {"operation": "get_power_measurement", "status": 8}, "full_sync",
     "Failed to get chip's power, status = KELZO_INTERNAL_FAILURE(8)"),
    # The first reading is the probe before the run.
    ("--measure-temp", {"operation": "get_chip_temperature", "status": 8, "after": 1}, "raw_async_single_thread",
     "Failed to get chip's temperature, status = KELZO_INTERNAL_FAILURE(8)"),
])
def test_a_measurement_whose_readings_fail_fails_the_command(cli, devices, tmp_path, models, flag, fault, mode,
                                                             message):
    device = measured_device(power=True, current=True, temperature=True)
    device["faults"] = [fault]
    stats_path = tmp_path / "stats.json"
    r = cli("run2", "-t", 1, "-m", mode, "-j", stats_path, flag, "set-net", models[0], env=devices(device))
    assert r.returncode == 8, r.stderr
    assert message in r.stderr
    # The results are shown and written all the same.
    assert "\nMeasurements for device 0000:01:00.0\n" in final_display(r.stdout)
    stats = json.loads(stats_path.read_text())
    assert_rate(float(stats["network_groups"][0]["FPS"]), RATE)
    assert stats["devices"] == [{"device_id": "0000:01:00.0"}]


def test_only_the_measurement_that_is_missing_is_refused(cli, devices, models):
    env = devices(measured_device(power=False))
    r = cli("run2", "-t", 1, "--measure-current", "set-net", models[0], env=env)
    assert r.returncode == 0, r.stderr
    assert "\tAverage current consumption: 450.00 mA\n" in r.stdout


def test_action_lists_of_every_batch_size(cli, tmp_path, models):
    r = cli("run2", "-t", 1, "-m", "raw_sync", "set-net", models[0], "measure-fw-actions",
            "--output-path", tmp_path / "data_<qim>.json", timeout=90)
    assert r.returncode == 0, r.stderr
    assert f"> Writing action list to '{tmp_path}/data_a.json'... done.\n" in r.stdout
    document = json.loads((tmp_path / "data_a.json").read_text())
    runs = document["runs"]
    assert [run["batch_size"] for run in runs] == [1, 2, 4, 8, 16]
    # Each run configures the group anew, so run i downloads the group numbered i.
    assert [run["network_group_id"] for run in runs] == [0, 1, 2, 3, 4]
    for run in runs:
        assert_rate(run["fps"], RATE)
        assert all(context["batch_counter"] == 2 for context in run["contexts"])


@pytest.mark.parametrize("mode", MODES)
def test_input_files_feed_every_mode(cli, tmp_path, models, mode):
    data = tmp_path / "three_frames.bin"
    data.write_bytes(bytes(range(64)) * 3)
    edge = "set-vstream" if mode.startswith("full") else "set-stream"
    r, stats, _ = run2(cli, tmp_path, "-t", 1, "-m", mode, "set-net", models[0], edge, "a/in", "--input-file", data)
    assert r.returncode == 0, r.stderr
    assert "error" not in r.stderr
    assert_rate(float(stats["network_groups"][0]["FPS"]), RATE)


def test_framerate_limits_every_input(cli, tmp_path, models):
    r, stats, _ = run2(cli, tmp_path, "-t", 1, "-m", "raw_async", "set-net", models[0], "--framerate", 40)
    assert r.returncode == 0, r.stderr
    assert_rate(float(stats["network_groups"][0]["FPS"]), 40)
