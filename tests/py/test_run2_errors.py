"""run2's refusals of bad input: a clear message and a non-zero exit, never a hang; and its name completion."""
import json
import time

import pytest

from run_helpers import compose, group, network, simple_group, stream

ONE_INPUT = "net.qim"


@pytest.fixture
def model_dir(tmp_path):
    compose(tmp_path, ONE_INPUT, [simple_group("net")])
    compose(tmp_path, "two_groups.qim", [simple_group("first"), simple_group("second")])
    compose(tmp_path, "two_inputs.qim", [group("pair", [network("pair/main",
                                                                [stream("pair/in0", [2, 2, 4]),
                                                                 stream("pair/in1", [2, 2, 4])],
                                                                [stream("pair/out", [1, 1, 8], order="NC")])])])
    (tmp_path / "partial.bin").write_bytes(bytes(64 * 2 + 33))
    (tmp_path / "empty.bin").write_bytes(b"")
    return tmp_path


def run_refused(cli, model_dir, args):
    args = [str(a).format(d=model_dir) for a in args]
    started = time.monotonic()
    r = cli("run2", "-t", 20, *args, timeout=60)
    return r, time.monotonic() - started


@pytest.mark.parametrize("args, code, message", [
    ([], 6, "CHECK failed - Nothing to run"),
    (["set-net", "{d}/missing.qim"], 105, "File does not exist: {d}/missing.qim"),
    (["set-net", "{d}/net.qim", "--name", "nope"], 61, "CHECK_SUCCESS failed with status=KELZO_NOT_FOUND(61)"),
    (["-m", "full_async", "set-net", "{d}/net.qim", "--name", "nope"], 61, "KELZO_NOT_FOUND(61)"),
    (["set-net", "{d}/two_groups.qim"], 2,
     "CHECK failed - QIM {d}/two_groups.qim doesn't contain a single NetworkGroup. Pass --name"),
    (["-m", "raw_sync", "set-net", "{d}/net.qim", "set-stream", "nope"], 2,
     "CHECK failed - The model doesnt have an edge with the given name 'nope'"),
    (["set-net", "{d}/net.qim", "set-vstream", "nope"], 2,
     "CHECK failed - The model doesnt have an edge with the given name 'nope'"),
    (["-m", "full_async", "set-net", "{d}/net.qim", "set-vstream", "nope"], 2,
     "CHECK failed - The model doesnt have an edge with the given name 'nope'"),
    (["--measure-latency", "set-net", "{d}/two_inputs.qim"], 6,
     "CHECK failed - Latency measurement over multiple inputs network is not supported"),
    (["--measure-latency", "set-net", "{d}/net.qim", "set-net", "{d}/net.qim"], 6,
     "When latency measurement is enabled, only one model is allowed"),
    (["set-net", "{d}/net.qim", "set-vstream", "net/in", "--order", "nchw"], 60, "KELZO_NOT_SUPPORTED(60)"),
    (["-m", "full_sync", "set-net", "{d}/net.qim", "measure-fw-actions"], 6,
     "'measure-fw-actions' is only supported with '--mode=raw_sync' or '--mode=raw_async'. Received mode: "
     "'full_sync'"),
    (["--scheduling-algorithm", "none", "set-net", "{d}/net.qim", "set-net", "{d}/net.qim"], 111,
     "When setting --scheduling-algorithm=none only one model is allowed"),
    (["--scheduling-algorithm", "none"], 111, "When setting --scheduling-algorithm=none only one model is allowed"),
    (["-s", "10.0.0.7", "--scheduling-algorithm", "round_robin", "set-net", "{d}/net.qim"], 111,
     "On ethernet devices, only --scheduling-algorithm=none is supported"),
    (["-s", "10.0.0.7", "set-net", "{d}/net.qim", "set-net", "{d}/net.qim"], 111,
     "On Ethernet device only one model is allowed"),
    (["measure-fw-actions"], 111, "Only one model is allowed when measuring fw actions"),
    (["--scheduling-algorithm", "round_robin", "set-net", "{d}/net.qim", "measure-fw-actions"], 111,
     "When measuring fw actions, only --scheduling-algorithm=none is allowed"),
    (["-m", "raw_sync", "--multi-process-service", "set-net", "{d}/net.qim"], 111,
     "When running multi-process, only FULL_SYNC or FULL_ASYNC modes are allowed"),
    (["--device-count", "2", "-s", "0000:01:00.0", "set-net", "{d}/net.qim"], 108, "excludes --device-count"),
    (["--measure-power", "--measure-current", "set-net", "{d}/net.qim"], 108,
     "--measure-power excludes --measure-current"),
    (["-t", "0", "set-net", "{d}/net.qim"], 105, "--time-to-run"),
    (["-m", "fast", "set-net", "{d}/net.qim"], 105, "--mode"),
    (["-j", "stats.txt", "set-net", "{d}/net.qim"], 105, "does not end with suffix '.json'"),
    (["set-net", "{d}/net.qim", "extra"], 109, "The following argument was not expected: extra"),
    (["set-net", "{d}/net.qim", "set-vstream", "net/in", "--type", "int7"], 105, "--type"),
])
def test_refusals(cli, model_dir, args, code, message):
    r, elapsed = run_refused(cli, model_dir, args)
    assert r.returncode == code, r.stderr
    assert message.format(d=model_dir) in r.stderr
    assert elapsed < 15


@pytest.mark.parametrize("mode, edge, message", [
    ("raw_sync", "set-stream", "Input file ({d}/{f}) size {size} must be a multiple of the frame size 64"),
    ("raw_async_single_thread", "set-stream",
     "Input file ({d}/{f}) size {size} must be a multiple of the frame size 64"),
    ("full_sync", "set-vstream", "Input file ({d}/{f}) size {size} must be a multiple of the frame size 64"),
    ("full_async", "set-vstream",
     "Size of data for input 'net/in' must be a multiple of the frame size 64. Received - {size}"),
])
@pytest.mark.parametrize("data, size", [("partial.bin", 161), ("empty.bin", 0)])
def test_input_files_that_are_not_whole_frames_are_refused(cli, model_dir, mode, edge, message, data, size):
    # The runner fails and says why, and the whole run ends with it, in every mode.
    started = time.monotonic()
    r = cli("run2", "-t", 20, "-m", mode, "set-net", model_dir / ONE_INPUT, edge, "net/in",
            "--input-file", model_dir / data, timeout=60)
    assert time.monotonic() - started < 15
    assert "CHECK failed - " + message.format(d=model_dir, f=data, size=size) in r.stderr
    assert "Encountered error during inference. See log for more information." in r.stderr
    assert r.returncode == 2, r.stderr


def test_an_edge_that_cannot_start_stops_the_edges_already_running(cli, model_dir):
    # The first input's thread runs when the second one's file is refused: it is stopped and joined, and the
    # whole run ends early.
    started = time.monotonic()
    r = cli("run2", "-t", 20, "set-net", model_dir / "two_inputs.qim", "set-vstream", "pair/in1", "--input-file",
            model_dir / "partial.bin", timeout=60)
    assert time.monotonic() - started < 15
    assert "must be a multiple of the frame size 16" in r.stderr
    assert "Encountered error during inference. See log for more information." in r.stderr
    assert r.returncode == 2, r.stderr


# A failed job shuts the infer model down, so jobs behind it end with 63, which may be the status that stays.
@pytest.mark.parametrize("mode, failures", [
    ("full_sync", ["Thread failed with with status KELZO_INTERNAL_FAILURE(8)",
                   "Thread failed with status KELZO_INTERNAL_FAILURE(8)"]),
    ("raw_sync", ["Thread failed with with status KELZO_INTERNAL_FAILURE(8)",
                  "Thread failed with status KELZO_INTERNAL_FAILURE(8)"]),
    # An asynchronous transfer's failure comes with its completion, not from the launch.
    ("raw_async", ["Thread failed with with status KELZO_INTERNAL_FAILURE(8)",
                   "Thread failed with status KELZO_INTERNAL_FAILURE(8)"]),
    ("full_async", ["Failed in infer async request"]),
])
@pytest.mark.parametrize("operation", ["write", "read"])
def test_a_transfer_failing_mid_run_ends_the_run_early(cli, devices, model_dir, mode, failures, operation):
    env = devices({"id": "0000:01:00.0", "faults": [{"operation": operation, "status": 8, "after": 20}]})
    started = time.monotonic()
    r = cli("run2", "-t", 20, "-m", mode, "set-net", model_dir / ONE_INPUT, env=env, timeout=60)
    assert time.monotonic() - started < 15
    # The run is cut short, the display closes, and the command ends with the failure's status.
    assert r.returncode == 8, r.stderr
    assert all(failure in r.stderr for failure in failures), r.stderr
    assert r.stderr.count("Thread failed with status") == 1, r.stderr
    assert "Encountered error during inference. See log for more information." in r.stderr
    if operation == "write":
        # The failed writes reach the journal too.
        assert any(e["status"] == 8 for e in devices.journal("write"))


@pytest.mark.parametrize("operation", ["write", "read"])
def test_a_failed_transfer_ends_the_single_thread_run_at_once(cli, devices, model_dir, operation):
    # The loop must not go on launching into a failing stream, nor wait out -t once it has failed.
    env = devices({"id": "0000:01:00.0", "faults": [{"operation": operation, "status": 8, "after": 20}]})
    started = time.monotonic()
    r = cli("run2", "-t", 20, "-m", "raw_async_single_thread", "set-net", model_dir / ONE_INPUT, env=env, timeout=60)
    assert time.monotonic() - started < 15
    assert r.returncode == 8, r.stderr
    assert r.stderr.count("CHECK_SUCCESS failed with status=KELZO_INTERNAL_FAILURE(8) - An asynchronous transfer "
                          "failed") == 1, r.stderr
    assert "Thread failed with status KELZO_INTERNAL_FAILURE(8)" in r.stderr
    failed = [e for e in devices.journal(operation) if e["status"] == 8]
    assert (len(failed) >= 1) if operation == "write" else not failed


@pytest.mark.parametrize("mode", ["full_sync", "full_async", "raw_sync", "raw_async", "raw_async_single_thread"])
def test_a_model_that_cannot_be_activated_ends_the_run_at_once(cli, devices, model_dir, mode):
    # The statistics file cannot be written either: the run's own failure is the one the command ends with.
    env = devices({"id": "0000:01:00.0", "faults": [{"operation": "activate", "status": 8}]})
    stats = model_dir / "no" / "stats.json"
    started = time.monotonic()
    r = cli("run2", "-t", 20, "-m", mode, "--scheduling-algorithm", "none", "-j", stats,
            "set-net", model_dir / ONE_INPUT, env=env, timeout=60)
    assert time.monotonic() - started < 15
    assert r.returncode == 8, r.stderr
    assert "Thread failed with status KELZO_INTERNAL_FAILURE(8)" in r.stderr
    # Said once, naming the group; the bare line is the command's own end, as in every mode.
    failed = "CHECK_SUCCESS failed with status=KELZO_INTERNAL_FAILURE(8) - "
    assert r.stderr.count(failed + "Failed activating network group 'net'\n") == 1, r.stderr
    assert r.stderr.count(failed + "\n") == 1, r.stderr
    assert f"Failed opening file '{stats}'" in r.stderr
    assert "KELZO_NOT_AVAILABLE" not in r.stderr


MODES = ["full_sync", "full_async", "raw_sync", "raw_async", "raw_async_single_thread"]


@pytest.mark.parametrize("model, group_name, flags", [("two_inputs.qim", "pair", []),
                                                      (ONE_INPUT, "net", ["--measure-latency"])])
@pytest.mark.parametrize("mode", MODES)
def test_a_model_that_cannot_be_shut_down_still_ends_the_run_with_its_results(cli, devices, model_dir, mode, model,
                                                                              group_name, flags):
    # Nothing aborts the transfers then: the edges must stop without leaving one waiting for a peer's frame.
    env = devices({"id": "0000:01:00.0", "faults": [{"operation": "shutdown", "status": 200}]})
    stats = model_dir / "stats.json"
    r = cli("run2", "-t", 1, "-m", mode, "-j", stats, *flags, "set-net", model_dir / model, env=env, timeout=60)
    assert r.returncode == 200, r.stderr
    assert r.stderr.count(f"Failed shutting down network group '{group_name}'") == 1, r.stderr
    # The runner's own failure alone: no edge failed or timed out.
    assert r.stderr.count("Thread failed with") == 1, r.stderr
    assert "Thread failed with status <Invalid(200)>" in r.stderr
    assert f"{group_name}: " in r.stdout
    assert [g["name"] for g in json.loads(stats.read_text())["network_groups"]] == [group_name]
    shutdowns = devices.journal("shutdown")
    assert shutdowns and all(e["status"] == 200 for e in shutdowns)


def test_a_statistics_file_that_cannot_be_written_fails_the_run(cli, model_dir):
    path = model_dir / "no" / "stats.json"
    r = cli("run2", "-t", 1, "-j", path, "set-net", model_dir / ONE_INPUT)
    assert r.returncode in (13, 14), r.stderr
    assert f"Failed opening file '{path}'" in r.stderr
    assert not path.exists()


@pytest.mark.parametrize("args, candidates", [
    (["set-net", "{d}/two_groups.qim", "--name", "--_autocomplete"], ["first", "second"]),
    (["set-net", "{d}/missing.qim", "--name", "--_autocomplete"], []),
    (["set-net", "{d}/net.qim", "set-stream", "--_autocomplete", ""], ["net/in", "net/out"]),
    (["set-net", "{d}/net.qim", "set-vstream", "--_autocomplete", ""], ["net/in", "net/out"]),
    (["set-net", "{d}/two_groups.qim", "set-stream", "--_autocomplete", ""], []),
    (["set-net", "{d}/two_groups.qim", "--name", "second", "set-vstream", "--_autocomplete", ""],
     ["second/in", "second/out"]),
    (["set-net", "{d}/net.qim", "set-net", "{d}/two_groups.qim", "--name", "--_autocomplete"], ["first", "second"]),
    (["-m", "--_autocomplete"], ["full_sync", "full_async", "raw_sync", "raw_async"]),
])
def test_completion_of_names(cli, model_dir, args, candidates):
    r = cli("run2", *[a.format(d=model_dir) for a in args])
    assert r.returncode == 0, r.stderr
    assert (r.stdout.split("\n") if r.stdout else []) == candidates
