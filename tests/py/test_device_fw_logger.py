"""fw-logger through the real binary: the firmware's log queues of a simulated device, to a file or stdout."""
import os
import subprocess
import time

import pytest

from process_helpers import CLI, file_size_limit

FIRST, SECOND = "0000:01:00.0", "0000:02:00.0"
CPU0 = "".join(f"cpu0 line {i:03}\n" for i in range(40))  # 560 bytes: three chunks
CPU1 = "cpu1 booted\n"


def logging_device(device_id=FIRST, **extra):
    return {"id": device_id, "firmware_log": {"cpu0": CPU0, "cpu1": CPU1}, **extra}


def test_log_to_a_file_appends_or_overwrites(cli, devices, tmp_path):
    env = devices(logging_device())
    out = tmp_path / "fw.log"
    r = cli("fw-logger", out, env=env)
    assert (r.returncode, r.stdout, r.stderr) == (0, f"Executing on device: {FIRST}\n", "")
    assert out.read_text() == CPU0 + CPU1
    # Chunks of at most 256 bytes, CPU0 until it is empty, then CPU1.
    assert [(e["args"]["cpu_id"], e["args"]["size"]) for e in devices.journal("read_log")] == \
        [(0, 256)] * 4 + [(1, 256)] * 2

    # Every open of the device logs again: without --overwrite both downloads stay, one after the other.
    assert cli("fw-logger", out, env=env).returncode == 0
    assert out.read_text() == (CPU0 + CPU1) * 2
    assert cli("fw-logger", out, "--overwrite", env=env).returncode == 0
    assert out.read_text() == CPU0 + CPU1


def test_log_to_stdout_carries_only_log_bytes(cli, devices):
    env = devices({"id": FIRST, "firmware_log": {"cpu0": "\x00\x01binary\xff", "cpu1": ""}}, {"id": SECOND})
    r = cli("fw-logger", "unused", "--stdout", "-s", FIRST, env=env, text=False)
    assert (r.returncode, r.stdout, r.stderr) == (0, "\x00\x01binary\xff".encode(), b"")


def test_empty_log_creates_the_file(cli, devices, tmp_path):
    out = tmp_path / "fw.log"
    r = cli("fw-logger", out, env=devices({"id": FIRST}))
    assert r.returncode == 0
    assert out.read_bytes() == b""


def test_integrated_device_reads_cpu1_only(cli, devices, tmp_path):
    out = tmp_path / "fw.log"
    r = cli("fw-logger", out, "-s", "soc0", env=devices(logging_device("soc0", type="integrated")))
    assert r.returncode == 0
    assert out.read_text() == CPU1
    assert {e["args"]["cpu_id"] for e in devices.journal("read_log")} == {1}


def test_refusals_leave_the_file_untouched(cli, devices, tmp_path):
    out = tmp_path / "fw.log"
    out.write_text("earlier log\n")
    env = devices(logging_device(), logging_device(SECOND), {"id": "10.0.0.7"})

    # Several devices: refused on each before anything is opened or read (the board is no device of a plain scan).
    r = cli("fw-logger", out, "--overwrite", env=env)
    assert r.returncode == 6
    assert r.stderr.count("'fw-logger' command should get a specific device-id") == 2
    # An Ethernet device cannot be read; the check comes before the file is opened.
    r = cli("fw-logger", out, "--overwrite", "--ip", "10.0.0.7", env=env)
    assert r.returncode == 6
    assert "Read FW log is not supported over Eth device" in r.stderr
    assert "Failed to execute on device: 10.0.0.7. status= KELZO_INVALID_OPERATION(6)" in r.stderr
    assert out.read_text() == "earlier log\n"
    assert devices.journal("read_log") == []
    r = cli("fw-logger", tmp_path / "new.log", "--ip", "10.0.0.7", env=env)
    assert r.returncode == 6
    assert not (tmp_path / "new.log").exists()


def test_device_count_beyond_the_buffer_is_refused(cli, devices, tmp_path):
    out = tmp_path / "fw.log"
    r = cli("fw-logger", out, env=devices(logging_device(quirks={"read_log_overcount": 1})))
    assert r.returncode == 17
    assert "Device reported 257 log bytes, more than the buffer of 256 bytes" in r.stderr
    assert out.read_bytes() == b""


def test_failed_read_and_failed_writes(cli, devices, tmp_path):
    out = tmp_path / "fw.log"
    env = devices(logging_device(faults=[{"operation": "read_log", "status": 8, "after": 2}]))
    r = cli("fw-logger", out, env=env)
    assert r.returncode == 8
    assert out.read_text() == CPU0[:512]  # what was read before the failure stays

    r = cli("fw-logger", tmp_path / "no" / "fw.log", env=devices(logging_device()))
    assert r.returncode == 13
    assert f"Failed opening file: {tmp_path / 'no' / 'fw.log'}, with errno: 2" in r.stderr

    with open("/dev/full", "w") as full:
        r = cli("fw-logger", "x", "--stdout", env=devices(logging_device()), stdout=full)
    assert r.returncode == 14


def test_failed_file_write_is_a_failure(cli, devices, tmp_path):
    env = devices(logging_device())
    del env["KELZORT_SIM_JOURNAL"]
    # Each log queue of the device fits the limit, both together in the output do not.
    r = cli("fw-logger", tmp_path / "fw.log", env=env, preexec_fn=file_size_limit(len(CPU0) + 5))
    assert r.returncode == 14
    assert "Failed writing firmware logger to output file, with errno: 27" in r.stderr


def test_continuous_mode_keeps_reading(devices, tmp_path):
    env = {**os.environ, **devices(logging_device()), "KELZORT_SIM_STATE_DIR": str(tmp_path / "state")}
    del env["KELZORT_SIM_JOURNAL"]  # the loop never pauses: no journal line per read
    out = tmp_path / "fw.log"
    with subprocess.Popen([str(CLI), "fw-logger", str(out), "--continuos"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL) as proc:
        try:
            deadline = time.monotonic() + 30
            while not (out.exists() and out.read_text() == CPU0) and time.monotonic() < deadline:
                time.sleep(0.05)
            # CPU0 never ends in this mode: its log is in the file, flushed, while the process still runs.
            assert out.read_text() == CPU0
            assert proc.poll() is None
        finally:
            proc.kill()
