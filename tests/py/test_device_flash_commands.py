"""fw-update, ssb-update and board-config through the real binary, against the simulated devices' flash."""
import pytest

from process_helpers import file_size_limit

FIRST, SECOND = "0000:01:00.0", "0000:02:00.0"


@pytest.fixture
def image(tmp_path):
    def make(name, size, seed=1):
        path = tmp_path / name
        path.write_bytes(bytes((i * 31 + seed) & 0xFF for i in range(size)))
        return path
    return make


def flash(tmp_path, device_id, name):
    """What the device's flash holds (the simulator keeps it in the state folder)."""
    return (tmp_path / "state" / device_id / name).read_bytes()


@pytest.mark.parametrize("command, operation, stored, lines", [
    ("fw-update", "firmware_update", "firmware.bin", "Updating firmware\nFirmware has been updated\n"),
    ("ssb-update", "second_stage_update", "second_stage_boot.bin",
     "Updating second stage boot...\nsecond stage boot has been updated successfully\n"),
])
def test_update_on_two_devices(cli, devices, tmp_path, image, command, operation, stored, lines):
    new = image("new.bin", 5000)
    env = devices({"id": FIRST}, {"id": SECOND})
    r = cli(command, new, env=env)
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout == f"Executing on device: {FIRST}\n{lines}Executing on device: {SECOND}\n{lines}"
    assert [(e["device"], e["args"]["size"]) for e in devices.journal(operation)] == [(FIRST, 5000), (SECOND, 5000)]
    assert flash(tmp_path, FIRST, stored) == flash(tmp_path, SECOND, stored) == new.read_bytes()


def test_fw_update_resets_unless_told_not_to(cli, devices, image):
    firmware = image("fw.bin", 5000)
    env = devices({"id": FIRST})
    assert cli("fw-update", firmware, env=env).returncode == 0
    assert cli("fw-update", firmware, "--skip-reset", env=env).returncode == 0
    assert [e["args"] for e in devices.journal("firmware_update")] == [{"size": 5000, "should_reset": True},
                                                                       {"size": 5000, "should_reset": False}]
    assert [e["args"] for e in devices.journal("second_stage_update")] == []


@pytest.mark.parametrize("command, operation, stored, updating, done, message", [
    ("fw-update", "firmware_update", "firmware.bin", "Updating firmware", "Firmware has been updated",
     "Update firmware failed, error code KELZO_INTERNAL_FAILURE(8)\n"),
    ("ssb-update", "second_stage_update", "second_stage_boot.bin", "Updating second stage boot...",
     "second stage boot has been updated successfully",
     "Update second stage boot failed with error: KELZO_INTERNAL_FAILURE(8)\n"),
])
def test_failed_update_keeps_the_previous_image(cli, devices, tmp_path, image, command, operation, stored, updating,
                                                done, message):
    old, new = image("old.bin", 3000, seed=1), image("new.bin", 4000, seed=2)
    assert cli(command, old, env=devices({"id": FIRST}, {"id": SECOND})).returncode == 0

    # The first device's write fails; the second is still updated.
    env = devices({"id": FIRST, "faults": [{"operation": operation, "status": 8}]}, {"id": SECOND})
    r = cli(command, new, env=env)
    assert r.returncode == 8
    assert r.stderr == message + f"Failed to execute on device: {FIRST}. status= KELZO_INTERNAL_FAILURE(8)\n"
    assert r.stdout == (f"Executing on device: {FIRST}\n{updating}\n"
                        f"Executing on device: {SECOND}\n{updating}\n{done}\n")
    assert flash(tmp_path, FIRST, stored) == old.read_bytes()
    assert flash(tmp_path, SECOND, stored) == new.read_bytes()


@pytest.mark.parametrize("command, label", [("fw-update", "firmware"), ("ssb-update", "second stage boot")])
def test_image_of_4_gib_is_refused_before_the_device(cli, devices, tmp_path, image, command, label):
    stored = "firmware.bin" if command == "fw-update" else "second_stage_boot.bin"
    old = image("old.bin", 100)
    env = devices({"id": FIRST})
    assert cli(command, old, env=env).returncode == 0
    huge = tmp_path / "huge.bin"
    with open(huge, "wb") as f:
        f.truncate(4 << 30)  # sparse: nothing is read before the size is refused
    r = cli(command, huge, env=env)
    assert r.returncode == 14
    assert f"Failed reading file {huge}: file of 4294967296 bytes is larger than 4294967295" in r.stderr
    assert f"Failed reading {label} file KELZO_FILE_OPERATION_FAILURE(14)\n" in r.stderr
    assert len(devices.journal("firmware_update" if command == "fw-update" else "second_stage_update")) == 1
    assert flash(tmp_path, FIRST, stored) == old.read_bytes()


def test_board_config_read_write_round_trip(cli, devices, tmp_path, image):
    env = devices({"id": FIRST, "identity": {"board_name": "lab-7", "serial_number": "SN42", "part_number": "PN1"}},
                  {"id": SECOND})
    out = tmp_path / "board.bin"
    out.write_bytes(b"previous contents, longer than the configuration" * 10)
    r = cli("board-config", "read", out, "-s", FIRST, env=env)
    assert (r.returncode, r.stdout, r.stderr) == (0, f"Executing on device: {FIRST}\n", "")
    factory = out.read_bytes()
    assert factory == b"lab-7".ljust(32, b"\0") + b"SN42".ljust(16, b"\0") + b"PN1".ljust(16, b"\0")

    # Written to both devices, read back byte for byte from each.
    config = image("config.bin", 300)
    r = cli("board-config", "write", config, env=env)
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout == f"Executing on device: {FIRST}\nExecuting on device: {SECOND}\n"
    assert [e["args"] for e in devices.journal("write_board_config")] == [{"size": 300}, {"size": 300}]
    for device_id in (FIRST, SECOND):
        assert cli("board-config", "read", out, "--bdf", device_id, env=env).returncode == 0
        assert out.read_bytes() == config.read_bytes()

    # What was read is a valid input of write.
    assert cli("board-config", "write", out, "-s", SECOND, env=env).returncode == 0


def test_board_config_failures(cli, devices, tmp_path, image):
    env = devices({"id": FIRST, "faults": [{"operation": "read_board_config", "status": 8},
                                           {"operation": "write_board_config", "status": 8}]}, {"id": SECOND})
    out = tmp_path / "board.bin"
    out.write_bytes(b"keep me")

    # read needs exactly one device: nothing is read, the file stays.
    r = cli("board-config", "read", out, env=env)
    assert r.returncode == 6
    assert r.stderr.count("'board-config read' command should get a specific device-id.") == 2
    assert devices.journal("read_board_config") == []

    r = cli("board-config", "read", out, "-s", FIRST, env=env)
    assert r.returncode == 8
    assert "Failed reading board config from device" in r.stderr
    assert out.read_bytes() == b"keep me"

    r = cli("board-config", "write", image("config.bin", 10), env=env)
    assert r.returncode == 8
    assert "Failed writing board config to device." in r.stderr
    assert [e["status"] for e in devices.journal("write_board_config")] == [8, 0]


def test_board_config_read_that_cannot_be_stored_fails(cli, tmp_path):
    out = tmp_path / "board.bin"
    out.write_bytes(b"keep me")
    # The 64-byte configuration does not fit: the failure shows when the file is closed, and the old file stays.
    r = cli("board-config", "read", out, preexec_fn=file_size_limit(10))
    assert r.returncode == 14
    assert f"Failed writing board config into file {out}." in r.stderr
    assert out.read_bytes() == b"keep me"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["board.bin", "state"]

    r = cli("board-config", "read", tmp_path / "no" / "board.bin")
    assert r.returncode == 13
    assert f"Failed opening output file {tmp_path / 'no' / 'board.bin'} with errno: 2" in r.stderr
