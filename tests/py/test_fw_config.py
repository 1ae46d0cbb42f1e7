"""fw-config through the real binary: JSON files to image files, and the configuration on simulated devices."""
import json
import os
import pathlib
import struct

import pytest

CORPUS = pathlib.Path(__file__).resolve().parents[1] / "data" / "fw_config_corpus"

MAGIC_HEADER = struct.pack("<I", 0x1FF6A40B) + struct.pack("<I", 0)

# Every field once; enumerations in both spellings, bare and wrapped.
FULL_CONFIG = {
    "network": {"should_use_dhcp": True, "mac_address": "0a:1b:2c:3d:4e:5f", "static_ip_address": "192.168.1.10",
                "static_gw_address": {"value": "192.168.1.1"}, "static_netmask": "255.255.255.0",
                "rx_pause_frames_enable": False},
    "system": {"name": "lab-board-7", "app_watchdog_enable": True, "app_watchdog_cycles": 100000,
               "core_watchdog_enable": False, "core_watchdog_cycles": 200000, "watchdog_mode": "WD_MODE_HW_SW",
               "max_neural_network_core_clock_rate": "350MHZ", "supported_aspm_states": "ASPM L1 ONLY",
               "bus_0_i2c_speed": "I2C_SPEED_FAST", "bus_1_i2c_speed": "I2C SPEED STANDARD",
               "bus_2_i2c_speed": "I2C SPEED FAST", "bus_3_i2c_speed": {"value": "I2C_SPEED_STANDARD"},
               "supported_aspm_l1_substates": "ASPM_L1_SUBSTATES_L11_ONLY",
               "overcurrent_parameters_source": "BOARD CONFIG VALUES", "overcurrent_monitoring_red_threshold": 6000,
               "overcurrent_conversion_time_microseconds": 1100, "temperature_parameters_source": "FW_VALUES",
               "temperature_red_threshold": 120, "temperature_red_hysteresis_threshold": 115,
               "temperature_orange_threshold": 105, "temperature_orange_hysteresis_threshold": 100,
               "temperature_throttling_enable": True,
               "deprecated__overcurrent_monitoring_orange_threshold_enable": False,
               "overcurrent_throttling_enable": True},
    "control": {"udp_port": 10000},
    "d2h_event": {"host_udp_port": 5000, "src_udp_port": 5001, "host_ip_address": "10.0.0.2",
                  "connection_type": False},
    "logger": {"send_via_pci": True, "send_via_uart": False, "logger_level": "ERROR"},
}

WRAPPED = {"mac_address", "static_ip_address", "static_gw_address", "static_netmask", "host_ip_address",
           "watchdog_mode", "max_neural_network_core_clock_rate", "supported_aspm_states", "bus_0_i2c_speed",
           "bus_1_i2c_speed", "bus_2_i2c_speed", "bus_3_i2c_speed", "supported_aspm_l1_substates",
           "overcurrent_parameters_source", "overcurrent_conversion_time_microseconds",
           "temperature_parameters_source", "logger_level"}


def read_back_form(config):
    """What reading a configuration gives: wrapped kinds under "value", names with spaces, MACs upper case."""
    result = {}
    for category, entries in config.items():
        result[category] = {}
        for name, value in entries.items():
            if isinstance(value, dict):
                value = value["value"]
            if isinstance(value, str) and name != "name":
                value = value.upper() if name == "mac_address" else value.replace("_", " ")
                value = value.replace("L11", "L1.1").replace("L12", "L1.2")
            result[category][name] = {"value": value} if name in WRAPPED else value
    return result


@pytest.fixture
def write_json(tmp_path):
    def write(content, name="config.json"):
        path = tmp_path / name
        path.write_text(content if isinstance(content, str) else json.dumps(content))
        return path
    return write


def test_serialize_writes_the_image(cli, tmp_path, write_json):
    out = tmp_path / "empty.bin"
    r = cli("fw-config", "serialize", write_json({}), out)
    assert r.returncode == 0, r.stderr
    assert out.read_bytes() == MAGIC_HEADER + struct.pack("<I", 0)

    r = cli("fw-config", "serialize", write_json({"control": {"udp_port": 65535}}), out)
    assert r.returncode == 0, r.stderr
    assert out.read_bytes() == MAGIC_HEADER + struct.pack("<IHHI", 1, 2, 0, 2) + b"\xff\xff"

    # A null category holds no entries, like an empty one.
    r = cli("fw-config", "serialize", write_json({"network": None, "control": {"udp_port": 65535}, "logger": {}}), out)
    assert r.returncode == 0, r.stderr
    assert out.read_bytes() == MAGIC_HEADER + struct.pack("<IHHI", 1, 2, 0, 2) + b"\xff\xff"

    # A repeated key keeps its first place and takes its last value; text after the object is not read.
    r = cli("fw-config", "serialize", write_json('{"system": {"name": "first", "app_watchdog_enable": true, '
                                                 '"name": "last"}, "control": {"udp_port": 1}} trailing'), out)
    assert r.returncode == 0, r.stderr
    assert out.read_bytes() == (MAGIC_HEADER + struct.pack("<I", 3) + struct.pack("<HHI", 1, 0, 32)
                                + b"last".ljust(32, b"\0") + struct.pack("<HHIB", 1, 1, 1, 1)
                                + struct.pack("<HHIH", 2, 0, 2, 1))

    r = cli("fw-config", "serialize", write_json(FULL_CONFIG), out)
    assert r.returncode == 0, r.stderr
    image = out.read_bytes()
    assert len(image) == 423
    assert image[:12] == MAGIC_HEADER + struct.pack("<I", 38)


@pytest.mark.parametrize("content, status, message", [
    ("not json", 8, "Please check json files format"),
    ({"network": {"hostname": "x"}}, 8, "Unknown firmware configuration entry hostname in category network"),
    ({"Network": {"should_use_dhcp": True}}, 8, "Unknown firmware configuration category Network"),
    ({"system": {"app_watchdog_cycles": "many"}}, 8, "expected a number, got string"),
    ({"control": {"udp_port": 65536}}, 2, "Failed serializing uint16_t value: 65536. Value is out of numeric limits"),
    ({"system": {"name": "x" * 33}}, 2, "String length must be equal or shorter than 32"),
    ({"system": {"name": "lab\u0000board"}}, 2, "String can't hold a zero byte"),
    ({"Network": None}, 8, "Unknown firmware configuration category Network"),
    ({"network": []}, 8, "category network must be a JSON object of entries, not array"),
    ({"network": {"static_ip_address": "1.2.3"}}, 2, "Failed serializing ipv4: 1.2.3"),
    ({"system": {"bus_0_i2c_speed": "i2c_speed_fast"}}, 61, "Failed serializing i2c speed i2c_speed_fast"),
])
def test_serialize_refuses_bad_configurations(cli, tmp_path, write_json, content, status, message):
    out = tmp_path / "out.bin"
    r = cli("fw-config", "serialize", write_json(content), out)
    assert r.returncode == status
    assert message in r.stderr
    assert not out.exists()


HUGE = 900_000  # bytes of a value, within the file size cap


# Raw JSON text: what the file holds, and what its error lines must show of it.
@pytest.mark.parametrize("text, status, shown", [
    ('{"system": {"app_watchdog_cycles": [%s1]}}' % ("1," * (HUGE // 2)), 8,
     "Failed serializing int value [1,1,1,"),
    ('{"control": {"udp_port": {%s"k": 0}}}' % "".join(f'"k{i}": 0, ' for i in range(HUGE // 14)), 8,
     'Failed serializing int value {"k0":0,"k1":0,'),
    ('{"network": {"static_ip_address": "%s"}}' % ("1" * HUGE), 2, "Failed serializing ipv4: 1111"),
    ('{"system": {"bus_0_i2c_speed": "%s"}}' % ("f" * HUGE), 61, "Failed serializing i2c speed ffff"),
    ('{"system": {"name": "%s"}}' % ("n" * HUGE), 2, "Failed serializing string value nnnn"),
    ('{"network": {"%s": 1}}' % ("k" * HUGE), 8, "Unknown firmware configuration entry kkkk"),
    ('{"system": {"name": "%s' % ("u" * HUGE), 8, "last read: '\\\"uuuu"),  # never ends
    ('{"%s": {}}' % ("\u00e9" * (HUGE // 2)), 8, "Unknown firmware configuration category \u00e9\u00e9"),
    ('{"%s": {}}' % ("\\u0000" * (HUGE // 6)), 8, "\\u0000... [cut from 900000 bytes]"),
    ('{"sys\\u0000tem": {}}', 8, "Unknown firmware configuration category sys\\u0000tem"),
    ('{"sys\\\\u0000tem": {}}', 8, "Unknown firmware configuration category sys\\\\u0000tem"),
    ('{"system": {"na\\u001bme\\n": 1}}', 8, "Unknown firmware configuration entry na\\u001bme\\n in category system"),
    ('{"network": {"static_ip_address": "1.2\\u007f.\\u009b3"}}', 2, "Failed serializing ipv4: 1.2\\u007f.\\u009b3"),
    ('{"system": {"bus_0_i2c_speed": "\\"fast\\""}}', 61, 'Failed serializing i2c speed \\"fast\\"'),
], ids=["array", "object", "ipv4", "enumeration", "string", "long name", "unended string", "long name of two-byte",
        "long name of zero bytes", "zero byte in a name", "backslash in a name", "controls in a name",
        "controls in a value", "quotes in a value"])
def test_error_lines_quote_values_and_names_escaped_and_cut(cli, tmp_path, text, status, shown):
    path = tmp_path / "config.json"
    path.write_text(text, encoding="utf-8")
    r = cli("fw-config", "serialize", path, tmp_path / "out.bin")
    assert r.returncode == status
    assert shown in r.stderr
    assert len(r.stderr) < 2000
    assert ("... [cut from " in r.stderr) == (len(text) > 1000)
    assert not [c for c in r.stderr if c != "\n" and (c < " " or "\x7f" <= c <= "\x9f")]
    r.stderr.encode()  # no character cut in two


def test_error_lines_show_bytes_that_are_not_utf8_as_replacement_characters(cli, tmp_path):
    path = tmp_path / "config.json"
    path.write_bytes(b'{"system": {"name": "lab\xff"}}')
    r = cli("fw-config", "serialize", path, tmp_path / "out.bin", text=False)
    assert r.returncode == 8
    assert "lab\ufffd".encode() in r.stderr
    r.stderr.decode()


def test_serialize_refuses_unusable_files(cli, tmp_path, write_json):
    fifo = tmp_path / "fifo.json"
    os.mkfifo(fifo)
    r = cli("fw-config", "serialize", fifo, tmp_path / "out.bin", timeout=30)
    assert r.returncode == 13
    assert f"Failed opening json file: {fifo}" in r.stderr and "not a regular file" in r.stderr

    missing = tmp_path / "no" / "out.bin"
    r = cli("fw-config", "serialize", write_json({}), missing)
    assert r.returncode == 13
    assert f"Failed opening file: {missing}, with errno: 2" in r.stderr

    r = cli("fw-config", "serialize", tmp_path / "none.json", tmp_path / "out.bin")
    assert r.returncode not in (0, 13)
    assert "none.json" in r.stderr

    r = cli("fw-config")
    assert r.returncode != 0
    assert "subcommand" in r.stderr.lower()


DEVICE = "0000:01:00.0"


def printed(document):
    return json.dumps(document, indent=4, ensure_ascii=False) + "\n"


def two_devices(tmp_path, faults=None):
    devices = tmp_path / "devices.json"
    devices.write_text(json.dumps({"devices": [{"id": "0000:01:00.0", "faults": faults or []},
                                               {"id": "0000:02:00.0"}]}))
    return {"KELZORT_SIM_DEVICES": str(devices)}


def test_write_then_read_gives_the_same_configuration(cli, tmp_path, write_json):
    r = cli("fw-config", "read")
    assert (r.returncode, r.stdout) == (0, f"Executing on device: {DEVICE}\nnull\n"), r.stderr

    r = cli("fw-config", "write", write_json(FULL_CONFIG))
    assert r.returncode == 0, r.stderr
    expected = printed(read_back_form(FULL_CONFIG))
    r = cli("fw-config", "read")
    assert r.returncode == 0, r.stderr
    # Byte for byte: key order, indentation and the line end included.
    assert r.stdout == f"Executing on device: {DEVICE}\n" + expected

    out = tmp_path / "read.json"
    r = cli("fw-config", "read", "-s", DEVICE, "--output-file", out)
    assert (r.returncode, r.stdout) == (0, f"Executing on device: {DEVICE}\n"), r.stderr
    assert out.read_text() == expected

    # What was read is a configuration file itself.
    r = cli("fw-config", "write", out)
    assert r.returncode == 0, r.stderr
    assert cli("fw-config", "read", "--output-file", tmp_path / "again.json").returncode == 0
    assert (tmp_path / "again.json").read_text() == expected


def test_write_reaches_every_selected_device(cli, tmp_path, write_json):
    env = two_devices(tmp_path, faults=[{"operation": "write_user_config", "status": 8}])
    config = write_json({"control": {"udp_port": 7}})
    r = cli("fw-config", "write", config, "-s", "0000:01:00.0", "-s", "0000:02:00.0", env=env)
    assert r.returncode == 8
    assert "Failed writing user firmware configuration to device" in r.stderr
    assert "Failed to execute on device: 0000:01:00.0. status= KELZO_INTERNAL_FAILURE(8)" in r.stderr
    assert r.stdout.count("Executing on device:") == 2

    r = cli("fw-config", "read", "-s", "0000:02:00.0", env=env)
    assert r.returncode == 0, r.stderr
    assert r.stdout.endswith(printed({"control": {"udp_port": 7}}))

    # Without an id, read is refused on each of several devices.
    r = cli("fw-config", "read", env=env)
    assert r.returncode == 6
    assert r.stderr.count("'fw-config read' command should get a specific device-id.") == 2


@pytest.mark.parametrize("name, status, message", [
    ("header_cut.bin", 6, "Configuration of 7 bytes ends inside its 12-byte header"),
    ("head_cut.bin", 6, "Configuration of 24 bytes ends inside the head of entry 1 at offset 21"),
    ("length_past_end.bin", 6, "Overrun configuration size. Deserialized data size = 26, configuration data size is: 24"),
    ("huge_length.bin", 6, "Deserialized data size = 4294967308, configuration data size is: 33"),
    ("huge_entry_count.bin", 6, "ends inside the head of entry 1 at offset 21"),
    ("length_below_width.bin", 8, "Entry mac_address of category network holds 3 bytes, fewer than its width 6"),
    ("category_out_of_range.bin", 8, "Category id is out of bounds. Category id = 65535, Max category id = 4"),
    ("name_not_utf8.bin", 8, "Failed deserializing string: not valid UTF-8 text (FF FE)"),
])
def test_read_refuses_malformed_device_images(cli, tmp_path, name, status, message):
    # The simulated device refuses to store a malformed image, so it is put into its flash directly.
    flash = tmp_path / "state" / DEVICE
    flash.mkdir(parents=True)
    (flash / "user_config.bin").write_bytes((CORPUS / name).read_bytes())
    out = tmp_path / "read.json"
    r = cli("fw-config", "read", "--output-file", out)
    assert r.returncode == status
    assert message in r.stderr
    assert f"Failed to execute on device: {DEVICE}" in r.stderr
    assert not out.exists()


def test_read_into_a_full_output_fails(cli):
    with open("/dev/full", "w") as full:
        r = cli("fw-config", "read", stdout=full)
    assert r.returncode == 14
    assert "Failed writing config to stdout" in r.stderr
