"""sensor-config through the real binary: sensor and ISP configurations in the simulated devices' flash sections."""
import struct

import pytest

FIRST, SECOND = "0000:01:00.0", "0000:02:00.0"
CSV = "1,2,3,0x10,0xff,7\n4,5,6,0x20,0xff,8\n9,1,1,1,1,1\n"
DUMPED = ("1,2,3,0x00000010,0x000000ff,0x00000007\n4,5,6,0x00000020,0x000000ff,0x00000008\n"
          "9,1,1,0x00000001,0x00000001,0x00000001\n")


def free_section(index):
    return f"======== section_index: {index} =========\nSection is not active\n\n"


def active_section(index, name, sensor_type, lines, size, reset, reset_lines, height, width, fps):
    return (f"======== section_index: {index} =========\n"
            f"Configuration Name:               {name}\n"
            f"Sensor Type:                      {sensor_type}\n"
            f"Configuration lines number:       {lines}\n"
            f"Configuration size in bytes:      {size}\n"
            f"Reset configuration:              {reset}\n"
            f"Reset configuration lines number: {reset_lines}\n"
            f"Configuration resolution:         [height {height} : width {width}]\n"
            f"Configuration fps:                {fps}\n"
            f"Section configuration version:    1\n"
            f"Section is active\n\n")


@pytest.fixture
def csv(tmp_path):
    def make(text=CSV, name="config.csv"):
        path = tmp_path / name
        path.write_text(text)
        return path
    return make


def test_store_then_list_and_dump(cli, devices, tmp_path, csv):
    env = devices({"id": FIRST})
    config = csv()
    r = cli("sensor-config", "store-sensor-config", 2, config, "ONSEMI_AR0220AT", "--reset-config-size", 15,
            "--config-height", 1080, "--config-width", 1920, "--config-fps", 30, "--config-name", "front cam", env=env)
    assert (r.returncode, r.stdout, r.stderr) == (0, f"Executing on device: {FIRST}\n", "")
    r = cli("sensor-config", "store-sensor-config", 5, config, "KELZO4_ISP", env=env)
    assert r.returncode == 0
    assert [e["args"] for e in devices.journal("sensor_store_config")] == [
        {"section_index": 2, "sensor_type": 1, "reset_config_size": 15, "config_height": 1080, "config_width": 1920,
         "config_fps": 30, "config_file_path": str(config), "config_name": "front cam"},
        {"section_index": 5, "sensor_type": 0x80000000, "reset_config_size": 0, "config_height": 0,
         "config_width": 0, "config_fps": 0, "config_file_path": str(config), "config_name": "UNINITIALIZED"}]

    r = cli("sensor-config", "get-sections-info", env=env)
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout == (f"Executing on device: {FIRST}\n" + free_section(0) + free_section(1)
                        + active_section(2, "front cam", "ONSEMI_AR0220AT", 3, 45, "valid", 1, 1080, 1920, 30)
                        + free_section(3) + free_section(4)
                        + active_section(5, "UNINITIALIZED", "KELZO4_ISP", 3, 45, "not valid", 0, 0, 0, 0)
                        + free_section(6) + free_section(7))

    out = tmp_path / "dump.csv"
    r = cli("sensor-config", "get-config", 2, out, env=env)
    assert (r.returncode, r.stderr) == (0, "")
    assert out.read_text() == DUMPED
    assert devices.journal("sensor_dump_config")[0]["args"] == {"section_index": 2, "config_file_path": str(out)}


def test_store_isp_config_goes_to_section_7(cli, devices, csv):
    env = devices({"id": FIRST})
    static, runtime = csv(name="static.csv"), csv("5,5,5,5,5,5\n", name="runtime.csv")
    r = cli("sensor-config", "store_isp_config", static, runtime, "--config-fps", 60, env=env)
    assert (r.returncode, r.stderr) == (0, "")
    [entry] = devices.journal("store_isp_config")
    assert entry["args"] == {"reset_config_size": 0, "config_height": 0, "config_width": 0, "config_fps": 60,
                             "isp_static_config_file_path": str(static),
                             "isp_runtime_config_file_path": str(runtime), "config_name": "UNINITIALIZED"}
    r = cli("sensor-config", "get-sections-info", env=env)
    assert r.stdout.endswith(active_section(7, "UNINITIALIZED", "KELZO4_ISP", 4, 60, "not valid", 0, 0, 0, 60))
    assert cli("sensor-config", "store_isp_config", "--help").stdout.startswith(
        "Store an ISP configuration to Kelzo device, in section index 7\n")


@pytest.mark.parametrize("args, operation, expected", [
    (["set_generic_slave", 0x50, 2, 1], "sensor_set_generic_i2c_slave",
     {"slave_address": 0x50, "register_address_size": 2, "bus_index": 1, "should_hold_bus": 0, "slave_endianness": 0}),
    (["set_generic_slave", 65535, 4, 3, "--should-hold-bus", "true", "--slave-endianness", "LITTLE_ENDIAN"],
     "sensor_set_generic_i2c_slave",
     {"slave_address": 65535, "register_address_size": 4, "bus_index": 3, "should_hold_bus": 1,
      "slave_endianness": 1}),
    (["load-config", 2], "sensor_load_and_start_config", {"section_index": 2}),
    (["reset-sensor", 2], "sensor_reset", {"section_index": 2}),
])
def test_commands_pass_their_arguments_on_two_devices(cli, devices, csv, args, operation, expected):
    env = devices({"id": FIRST}, {"id": SECOND})
    cli("sensor-config", "store-sensor-config", 2, csv(), "SENSOR_GENERIC", "--reset-config-size", 15, env=env)
    r = cli("sensor-config", *args, env=env)
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout == f"Executing on device: {FIRST}\nExecuting on device: {SECOND}\n"
    assert [(e["device"], e["args"]) for e in devices.journal(operation)] == [(FIRST, expected), (SECOND, expected)]


def test_runtime_refusals_pass_through_silently(cli, devices, csv):
    # Only get-config checks the range; load-config hands any 8-bit section to the device, which refuses it.
    env = devices({"id": FIRST}, {"id": SECOND})
    cli("sensor-config", "store-sensor-config", 1, csv(), "SENSOR_RASPICAM", "-s", FIRST, env=env)
    r = cli("sensor-config", "load-config", 1, env=env)
    assert r.returncode == 61
    assert r.stdout == f"Executing on device: {FIRST}\nExecuting on device: {SECOND}\n"
    assert r.stderr == f"Failed to execute on device: {SECOND}. status= KELZO_NOT_FOUND(61)\n"

    r = cli("sensor-config", "reset-sensor", 255, "-s", FIRST, env=env)
    assert (r.returncode, r.stderr) == (2, f"Failed to execute on device: {FIRST}. status= KELZO_INVALID_ARGUMENT(2)\n")
    assert devices.journal("sensor_reset")[-1]["args"] == {"section_index": 255}


def test_get_config_needs_one_device(cli, devices, tmp_path):
    r = cli("sensor-config", "get-config", 0, tmp_path / "out.csv", env=devices({"id": FIRST}, {"id": SECOND}))
    assert r.returncode == 6
    assert r.stderr.count("'sensor-config get-config' command should get a specific device-id.") == 2
    assert devices.journal("sensor_dump_config") == []


@pytest.mark.parametrize("size", [959, 961, 0])
def test_sections_info_of_another_size_is_refused(cli, devices, size):
    r = cli("sensor-config", "get-sections-info", env=devices({"id": FIRST, "quirks": {"sections_info_size": size}}))
    assert r.returncode == 17
    assert r.stdout == f"Executing on device: {FIRST}\n"
    assert f"Sections information of {size} bytes, expected 960 (8 sections of 120 bytes)" in r.stderr


def test_section_with_an_unnamed_sensor_type_ends_the_listing(cli, devices, tmp_path, csv):
    env = devices({"id": FIRST})
    assert cli("sensor-config", "store-sensor-config", 1, csv(), "SENSOR_GENERIC", env=env).returncode == 0
    # The device keeps any type; one without a name is put into its flash directly.
    section = tmp_path / "state" / FIRST / "sensor_section_1.bin"
    data = bytearray(section.read_bytes())
    data[0:4] = struct.pack("<I", 9)
    section.write_bytes(bytes(data))
    r = cli("sensor-config", "get-sections-info", env=env)
    assert r.returncode == 61
    assert r.stdout == f"Executing on device: {FIRST}\n" + free_section(0) + "======== section_index: 1 =========\n"
    assert "Failed converting sensor type to string" in r.stderr
    assert "Failed convert sensor type to string" in r.stderr


@pytest.mark.parametrize("lines, reset_size, status, message", [
    (65535, 65535 * 15, 0, None),
    (65536, 65536 * 15, 2, "reset configuration size 983040 is more than 65535 lines"),
    (1, 7, 2, "reset configuration size 7 is not a whole number of 15-byte lines"),
    (2, 16, 2, "reset configuration size 16 is not a whole number of 15-byte lines"),
])
def test_reset_size_must_fit_the_record_in_whole_lines(cli, devices, csv, lines, reset_size, status, message):
    env = devices({"id": FIRST})
    r = cli("sensor-config", "store-sensor-config", 3, csv("0,0,0,0,0,0\n" * lines), "SENSOR_GENERIC",
            "--reset-config-size", reset_size, env=env)
    assert r.returncode == status, r.stderr
    listing = cli("sensor-config", "get-sections-info", env=env).stdout
    if message is None:
        assert f"Reset configuration lines number: {lines}\n" in listing
    else:
        assert message in r.stderr
        assert free_section(3) in listing  # nothing stored


def with_reset_lines(data, lines):
    return data[:8] + struct.pack("<H", lines) + data[10:]


SENSOR_SECTION_READERS = [["load-config", 1], ["reset-sensor", 1], ["get-config", 1, "out.csv"],
                          ["get-sections-info"]]


# The stored section holds 3 lines, the first of them its reset part.
@pytest.mark.parametrize("damage, status", [
    pytest.param(lambda data: data[:60], 8, id="ends inside its record"),
    pytest.param(lambda data: data[:-1], 8, id="configuration cut short of its size"),
    pytest.param(lambda data: data[:4] + struct.pack("<I", 44) + data[8:-1], 8, id="sized in part of a line"),
    pytest.param(lambda data: with_reset_lines(data, 100), 8, id="100 reset lines over 3"),
    pytest.param(lambda data: with_reset_lines(data, 4), 8, id="4 reset lines over 3"),
    pytest.param(lambda data: with_reset_lines(data, 3), 0, id="3 reset lines over 3"),
])
@pytest.mark.parametrize("args", SENSOR_SECTION_READERS, ids=lambda args: args[0])
def test_a_damaged_section_is_refused_alike_by_every_command(cli, devices, tmp_path, csv, damage, status, args):
    env = devices({"id": FIRST})
    assert cli("sensor-config", "store-sensor-config", 1, csv(), "SENSOR_GENERIC", "--reset-config-size", 15,
               env=env).returncode == 0
    section = tmp_path / "state" / FIRST / "sensor_section_1.bin"
    section.write_bytes(damage(section.read_bytes()))
    r = cli("sensor-config", *args, env=env)
    assert r.returncode == status, (r.stdout, r.stderr)
    assert (tmp_path / "out.csv").exists() == (status == 0 and args[0] == "get-config")
