"""Bad input to the device and firmware commands: a clear message, the status as exit code, no hang."""
import os

import pytest

FIRST, ETH = "0000:01:00.0", "10.0.0.7"


@pytest.fixture
def inputs(tmp_path):
    """Files that commands must refuse: a FIFO (which would block a plain open), an empty file, a CSV with a bad
    line, a folder without model files, one whose model file is a FIFO, and a model file that is not one."""
    os.mkfifo(tmp_path / "fifo")
    (tmp_path / "empty.bin").write_bytes(b"")
    (tmp_path / "bad.csv").write_text("1,2,3,0x10,0xff,7\n1,2,3,4,5\n")
    (tmp_path / "no_models").mkdir()
    (tmp_path / "fifo_model").mkdir()
    os.mkfifo(tmp_path / "fifo_model" / "x.qim")
    (tmp_path / "corrupt.qim").write_bytes(b"QIM?" + b"\0" * 20)
    return tmp_path


@pytest.mark.parametrize("args, code, message", [
    # Files that do not exist or are folders: refused by the parser, before any device is opened.
    (["fw-update", "{t}/none.bin"], 105, "firmware: File does not exist: {t}/none.bin"),
    (["ssb-update", "{t}"], 105, "file_path: File is actually a directory: {t}"),
    (["board-config", "write", "{t}/none.bin"], 105, "input_file: File does not exist"),
    (["sensor-config", "store-sensor-config", "1", "{t}/none.csv", "SENSOR_GENERIC"], 105,
     "config_file_path: File does not exist"),
    (["parse-qim", "{t}/none.qim"], 105, "qim: (File does not exist: {t}/none.qim) OR (Directory does not exist"),
    # Files that exist but cannot be used.
    (["fw-update", "{t}/fifo"], 13, "Error opening file {t}/fifo: not a regular file"),
    (["ssb-update", "{t}/fifo"], 13, "Failed reading second stage boot file KELZO_OPEN_FILE_FAILURE(13)"),
    (["board-config", "write", "{t}/fifo"], 13, "Error opening file {t}/fifo: not a regular file"),
    (["fw-update", "{t}/empty.bin"], 2, "Update firmware failed, error code KELZO_INVALID_ARGUMENT(2)"),
    (["board-config", "write", "{t}/empty.bin"], 2, "Failed writing board config to device."),
    (["sensor-config", "store-sensor-config", "1", "{t}/bad.csv", "SENSOR_GENERIC"], 2,
     "sensor configuration '{t}/bad.csv' line 2: expected 6 comma-separated numbers"),
    (["sensor-config", "store-sensor-config", "1", "{t}/fifo", "SENSOR_GENERIC"], 13, "'{t}/fifo': not a regular file"),
    (["sensor-config", "store_isp_config", "{t}/none.csv", "{t}/bad.csv"], 13,
     "cannot open '{t}/none.csv': No such file or directory"),
    (["parse-qim", "{t}/corrupt.qim"], 26, "Failed loading model file '{t}/corrupt.qim'"),
    (["parse-qim", "{t}/no_models"], 2, "No QIM files were found in the directory: {t}/no_models"),
    (["parse-qim", "{t}/fifo_model"], 13, "Failed to parse QIM {t}/fifo_model/x.qim"),
    (["fw-logger", "{t}/no/fw.log", "-s", FIRST], 13, "Failed opening file: {t}/no/fw.log, with errno: 2"),
    # Sections out of range, unknown names, values that do not fit.
    (["sensor-config", "get-config", "8", "{t}/out.csv"], 105, "section_index: Value 8 not in range 0 to 7"),
    (["sensor-config", "load-config", "256"], 104, "Could not convert: section_index = 256"),
    (["sensor-config", "load-config", "8"], 2, "Failed to execute on device: 0000:01:00.0. status= KELZO_INVALID_ARGUMENT(2)"),
    (["sensor-config", "store-sensor-config", "1", "{t}/bad.csv", "SENSOR_X"], 105, "sensor_type: Check SENSOR_X value"),
    (["sensor-config", "set_generic_slave", "1", "1", "1", "--slave-endianness", "MIDDLE"], 105,
     "--slave-endianness: Check MIDDLE value"),
    (["scan", "--interface-ip", "1.2.3"], 105, "--interface-ip: Invalid IPV4"),
    (["scan", "--interface-ip", "1.2.3.4", "--interface", "lo"], 108, "--interface-ip excludes --interface"),
    (["fw-logger", "--stdout"], 106, "output_file is required"),
    # A device of the wrong kind.
    (["fw-logger", "{t}/fw.log", "--ip", ETH], 6, "Read FW log is not supported over Eth device"),
])
def test_refusals(cli, devices, inputs, args, code, message):
    env = devices({"id": FIRST}, {"id": ETH})
    r = cli(*[a.format(t=inputs) for a in args], env=env, timeout=30)
    assert r.returncode == code, r.stderr
    assert message.format(t=inputs) in r.stderr
    assert "Traceback" not in r.stderr
