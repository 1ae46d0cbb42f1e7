"""Device through the real module and the simulated runtime: opening, identity, control, memory, flash, logs,
sensors and power. What persists is checked in a second opening, in the state folder, and through kelzortcli."""
import json
import time

import pytest

from run_helpers import compose, hold_device, simple_group

PCIE = "0000:01:00.0"
ETH = "127.0.0.2"


@pytest.fixture
def device(kz):
    dev = kz.Device.create(PCIE)
    yield dev
    dev.release()


def slave(kz, address=0x40, register_size=1, bus=0):
    config = kz.I2CSlaveConfig()
    config.slave_address = address
    config.register_address_size = register_size
    config.bus_index = bus
    config.endianness = kz.Endianness.BIG_ENDIAN
    return config


def test_no_constructor_and_class_level_functions_only_through_the_class(kz, device):
    with pytest.raises(TypeError, match="No constructor"):
        kz.Device()
    for call in (lambda: device.create(PCIE), lambda: device.scan()):
        with pytest.raises(TypeError, match="incompatible function arguments"):
            call()


def test_scan_lists_every_device_in_order(kz, device_set):
    # An Ethernet board answers only an Ethernet search, and is opened by its address.
    device_set({"id": "0000:02:00.0"}, {"id": ETH}, {"id": "soc0", "type": "integrated"})
    assert kz.Device.scan() == ["0000:02:00.0", "soc0"]
    assert kz.Device.create_eth(ETH, 0, 0, 0).device_id == ETH
    device_set()
    assert kz.Device.scan() == []


def test_open_by_id_pcie_location_and_ethernet_address(kz, device_set):
    device_set({"id": PCIE}, {"id": "0001:03:00.1"}, {"id": ETH})
    assert kz.Device.create("01:00.0").device_id == PCIE
    info = kz.PcieDeviceInfo()
    info.domain, info.bus, info.device, info.func = 1, 3, 0, 1
    assert kz.Device.create_pcie(info).device_id == "0001:03:00.1"
    assert kz.Device.create_eth(ETH, 22, 1500, 3).device_id == ETH
    assert device_set.calls("create_eth") == [{"device_address": ETH, "port": 22, "timeout_milliseconds": 1500,
                                               "max_number_of_attempts": 3}]
    # Out of their widths, the arguments never reach the runtime.
    for args in [(ETH, 65536, 0, 0), (ETH, 0, 2 ** 32, 0), (ETH, 0, 0, 256), (ETH, -1, 0, 0)]:
        with pytest.raises(TypeError):
            kz.Device.create_eth(*args)
    assert len(device_set.calls("create_eth")) == 1
    with pytest.raises(kz.KelzoRTStatusException, match="^61$"):
        kz.Device.create("0000:09:00.0")
    with pytest.raises(TypeError):
        kz.Device.create_pcie(None)


def test_identity_and_extended_records(kz, device_set):
    device_set({"id": PCIE, "architecture": "KELZO9H", "clock_hz": 400000000,
                "firmware": {"version": "4.19.7", "is_release": False},
                "identity": {"board_name": "bench-board", "serial_number": "SN42", "soc_id": "0a0b",
                             "eth_mac_address": "00:1a:2b:3c:4d:5e", "lcs": 3},
                "sensors": {"ts0_temperature": 109.0, "ts1_temperature": 50.0}})
    dev = kz.Device.create(PCIE)
    board = dev.identify()
    assert (board.board_name, board.serial_number) == ("bench-board", "SN42")
    assert board.device_architecture == kz.DeviceArchitecture.KELZO9H
    assert (board.fw_version.major, board.fw_version.minor, board.fw_version.revision) == (4, 19, 7)
    core = dev.core_identify()
    assert (core.is_release, core.fw_version.revision) == (False, 7)
    extended = dev.get_extended_device_information()
    assert extended.neural_network_core_clock_rate == 400000000
    assert extended.supported_features.pcie and not extended.supported_features.ethernet
    assert extended.soc_id[:3] == b"\x0a\x0b\x00" and extended.eth_mac_address == bytes.fromhex("001a2b3c4d5e")
    assert extended.lcs == 3
    health = dev._get_health_information()
    # 109 degrees: the second of the four throttling levels, its clock cut to 60 %.
    assert health.current_temperature_throttling_level == 1
    assert health.requested_temperature_clock_freq == 240000000
    assert [level.temperature_threshold for level in health.temperature_throttling_levels] == [104, 108, 112, 116]


def test_release_is_final_and_idempotent(kz, device):
    assert device.is_valid()
    device.release()
    assert not device.is_valid()
    device.release()
    for call in (lambda: device.device_id, device.identify, lambda: device.read_memory(0, 4)):
        with pytest.raises(kz.KelzoRTStatusException, match="^8$"):
            call()


def test_configure_keeps_every_group_until_the_device_goes(kz, cli, tmp_path, device):
    first = kz.Qim.create_from_file(str(compose(tmp_path, "first.qim", [simple_group("alpha")])))
    second = kz.Qim.create_from_file(str(compose(tmp_path, "second.qim", [simple_group("beta"), simple_group("gamma")])))
    groups = device.configure(first, {})
    later = device.configure(second, second.create_configure_params(kz.StreamInterface.PCIe))
    assert [g.get_name() for g in groups] == ["alpha"] and [g.get_name() for g in later] == ["beta", "gamma"]
    # What the device holds, kelzortcli reads in its own process.
    out = tmp_path / "runtime_data.json"
    assert cli("fw-control", "action-list", "--output-file", out).returncode == 0
    assert len(json.loads(out.read_text())["network_groups"]) == 3
    with pytest.raises(kz.KelzoRTStatusException, match="^61$"):
        device.configure(first, {"nope": kz.ConfigureParams()})
    device.release()
    for group in groups + later:  # the Python objects stay; their runtime groups are gone
        with pytest.raises(kz.KelzoRTStatusException, match="^8$"):
            group.get_name()
    with pytest.raises(kz.KelzoRTStatusException, match="^8$"):
        device.configure(first, {})
    # Freed instead of released: the same.
    dev = kz.Device.create(PCIE)
    groups = dev.configure(first, {})
    del dev
    with pytest.raises(kz.KelzoRTStatusException, match="^8$"):
        groups[0].get_name()


def test_memory_round_trips(kz, device_set):
    device_set({"id": PCIE})
    dev = kz.Device.create(PCIE)
    assert dev.read_memory(0x1000, 8) == bytes(8)
    dev.write_memory(0x1000, b"\x01\x02\x03\x04", 3)  # all but the last byte
    assert dev.read_memory(0x1000, 5) == b"\x01\x02\x03\x00\x00"
    assert dev.direct_read_memory(0x1001, 2) == b"\x02\x03"  # one address space for both pairs
    dev.direct_write_memory(0xFFFFFFFE, b"\xAA\xBB")
    assert dev.read_memory(0xFFFFFFFE, 2) == b"\xAA\xBB"
    dev.direct_write_memory(0x10, b"")
    assert dev.read_memory(0x1000, 0) == b"" and dev.direct_read_memory(0x1000, 0) == b""
    assert device_set.calls("direct_write_memory")[-1] == {"address": 0x10, "size": 0}
    with pytest.raises(kz.KelzoRTStatusException, match="^2$"):
        dev.read_memory(0xFFFFFFFF, 2)  # leaves the address space
    for call in (lambda: dev.write_memory(0, bytearray(b"ab"), 2), lambda: dev.direct_write_memory(0, "ab"),
                 lambda: dev.read_memory(-1, 4), lambda: dev.read_memory(0, 2 ** 32)):
        with pytest.raises(TypeError):
            call()


def test_i2c_round_trips(kz, device):
    first, other = slave(kz), slave(kz, address=0x41)
    device.i2c_write(first, 0x10, b"\x11\x22\x33", 2)
    assert device.i2c_read(first, 0x10, 3) == b"\x11\x22\x00"
    assert device.i2c_read(other, 0x10, 2) == b"\x00\x00"  # every slave has its own registers
    assert device.i2c_read(first, 0x10, 0) == b""
    with pytest.raises(kz.KelzoRTStatusException, match="^2$"):
        device.i2c_read(first, 0x100, 1)  # too wide for a one-byte register address
    device.release()
    # A missing slave configuration is refused before the released device is noticed.
    for call in (lambda: device.i2c_read(None, 0, 4), lambda: device.i2c_write(None, 0, b"ab", 2)):
        with pytest.raises(kz.KelzoRTStatusException, match="^2$"):
            call()


@pytest.mark.parametrize("operation, call", [
    ("write_memory", lambda kz, dev: dev.write_memory(0, b"abc", 4)),
    ("i2c_write", lambda kz, dev: dev.i2c_write(slave(kz), 0, b"abc", 4)),
    ("firmware_update", lambda kz, dev: dev.firmware_update(b"abc", 4, False)),
    ("second_stage_update", lambda kz, dev: dev.second_stage_update(b"", 1)),
])
def test_length_beyond_the_data_is_refused(kz, device_set, capfd, operation, call):
    device_set({"id": PCIE})
    dev = kz.Device.create(PCIE)
    with pytest.raises(kz.KelzoRTStatusException, match="^2$"):
        call(kz, dev)
    assert device_set.calls(operation) == []
    assert "is larger than the data" in capfd.readouterr().err


@pytest.mark.parametrize("mode, kept", [("CHIP", False), ("NN_CORE", True), ("SOFT", False), ("FORCED_SOFT", False)])
def test_reset_modes(kz, device_set, mode, kept):
    device_set({"id": PCIE})
    dev = kz.Device.create(PCIE)
    dev.write_memory(0x20, b"\x5a", 1)
    dev.i2c_write(slave(kz), 1, b"\x5b", 1)
    dev.reset(getattr(kz.ResetDeviceMode, mode))
    expected = (b"\x5a", b"\x5b") if kept else (b"\x00", b"\x00")
    assert (dev.read_memory(0x20, 1), dev.i2c_read(slave(kz), 1, 1)) == expected
    assert device_set.calls("reset") == [{"mode": int(getattr(kz.ResetDeviceMode, mode))}]


def test_firmware_and_second_stage_updates_reach_the_flash(kz, device_set, sim_state):
    device_set({"id": PCIE})
    dev = kz.Device.create(PCIE)
    dev.write_memory(0, b"\x01", 1)
    image = bytes(range(256)) * 3
    dev.firmware_update(image, len(image), False)
    assert (sim_state / PCIE / "firmware.bin").read_bytes() == image
    assert dev.read_memory(0, 1) == b"\x01"  # no reset asked
    dev.firmware_update(image, 10, True)
    assert (sim_state / PCIE / "firmware.bin").read_bytes() == image[:10]
    assert dev.read_memory(0, 1) == b"\x00"  # reset as a chip reset does
    assert device_set.calls("firmware_update") == [{"size": 768, "should_reset": False},
                                                   {"size": 10, "should_reset": True}]
    dev.second_stage_update(b"second-stage", 6)
    assert (sim_state / PCIE / "second_stage_boot.bin").read_bytes() == b"second"
    with pytest.raises(kz.KelzoRTStatusException, match="^2$"):
        dev.firmware_update(b"", 0, False)


def test_board_config_persists(kz, device):
    factory = device.read_board_config()
    assert len(factory) == 64 and factory[:32].rstrip(b"\0") == device.identify().board_name.encode()
    device.write_board_config(b"\x00custom board\xff")
    assert kz.Device.create(PCIE).read_board_config() == b"\x00custom board\xff"
    with pytest.raises(kz.KelzoRTStatusException, match="^2$"):
        device.write_board_config(b"")
    assert device.read_board_config() == b"\x00custom board\xff"


def test_board_config_is_shared_with_kelzortcli(kz, cli, tmp_path, device):
    device.write_board_config(b"from python\x00\x01")
    out = tmp_path / "board.bin"
    assert cli("board-config", "read", out, "-s", PCIE).returncode == 0
    assert out.read_bytes() == b"from python\x00\x01"
    (tmp_path / "theirs.bin").write_bytes(b"\xfffrom the cli")
    assert cli("board-config", "write", tmp_path / "theirs.bin").returncode == 0
    assert device.read_board_config() == b"\xfffrom the cli"


def test_user_config_is_shared_with_kelzortcli(kz, cli, tmp_path, device):
    def image_of(config, name):
        source, image = tmp_path / f"{name}.json", tmp_path / f"{name}.bin"
        source.write_text(json.dumps(config))
        assert cli("fw-config", "serialize", source, image).returncode == 0
        return source, image.read_bytes()

    assert device.read_user_config() == bytes.fromhex("0BA4F61F0000000000000000")
    _, image = image_of({"control": {"udp_port": 10000}, "system": {"name": "py-board"}}, "mine")
    device.write_user_config(image)
    info = device.examine_user_config()
    assert (info.entry_count, info.total_size) == (2, len(image))
    r = cli("fw-config", "read")
    assert r.returncode == 0, r.stderr
    assert json.loads(r.stdout.split("\n", 1)[1]) == {"control": {"udp_port": 10000}, "system": {"name": "py-board"}}

    source, image = image_of({"logger": {"send_via_uart": True}}, "theirs")
    assert cli("fw-config", "write", source).returncode == 0
    assert device.read_user_config() == image

    with pytest.raises(kz.KelzoRTStatusException, match="^2$"):
        device.write_user_config(b"not an image")
    assert device.read_user_config() == image
    device.erase_user_config()
    assert device.examine_user_config().entry_count == 0
    assert cli("fw-config", "read").stdout.endswith("null\n")


def test_logs_drain_per_cpu(kz, device_set):
    device_set({"id": PCIE, "firmware_log": {"cpu0": "boot ok\n", "cpu1": "cpu1 up\n"}})
    dev = kz.Device.create(PCIE)
    assert dev.read_log(4, kz.CpuId.CPU0) == b"boot"
    assert dev.read_log(1000, kz.CpuId.CPU0) == b" ok\n"  # exactly what was there, not the size asked
    assert dev.read_log(1000, kz.CpuId.CPU0) == b""
    # Each opening appends the firmware's text; what one opening left is read by the next.
    assert kz.Device.create(PCIE).read_log(1000, kz.CpuId.CPU1) == b"cpu1 up\ncpu1 up\n"
    assert dev.read_log(0, kz.CpuId.CPU0) == b""


def test_log_queue_is_shared_with_kelzortcli(kz, cli, device_set):
    device_set({"id": PCIE, "firmware_log": {"cpu0": "boot ok\n", "cpu1": ""}})
    assert kz.Device.create(PCIE).read_log(5, kz.CpuId.CPU0) == b"boot "
    # kelzortcli's opening logs the text once more, then drains what the module left.
    r = cli("fw-logger", "unused", "--stdout")
    assert (r.returncode, r.stdout) == (0, "ok\nboot ok\n"), r.stderr
    assert kz.Device.create(PCIE).read_log(100, kz.CpuId.CPU0) == b"boot ok\n"


def test_log_count_beyond_the_buffer_is_refused(kz, device_set, capfd):
    device_set({"id": PCIE, "firmware_log": {"cpu0": "0123456789"}, "quirks": {"read_log_overcount": 100}})
    dev = kz.Device.create(PCIE)
    with pytest.raises(kz.KelzoRTStatusException, match="^17$"):
        dev.read_log(4, kz.CpuId.CPU0)
    assert capfd.readouterr().err == "The device reported 104 log bytes read into a buffer of 4"


def section_record(info, index):
    record = info[120 * index:120 * (index + 1)]
    return {"sensor_type": int.from_bytes(record[0:4], "little"), "config_size": int.from_bytes(record[4:8], "little"),
            "is_free": record[10], "height": int.from_bytes(record[12:14], "little"),
            "width": int.from_bytes(record[14:16], "little"), "fps": int.from_bytes(record[16:18], "little"),
            "name": record[20:120].rstrip(b"\0").decode()}


def test_paths_with_a_nul_are_refused(kz, device_set, tmp_path):
    """Cut at the NUL, each of these paths would name an existing file; as Python's own open(), refused."""
    device_set({"id": PCIE})
    dev = kz.Device.create(PCIE)
    model = compose(tmp_path, "model.qim", [simple_group()])
    csv = tmp_path / "sensor.csv"
    csv.write_text("2,2,2,2,2,2\n")
    model_cut, csv_cut = f"{model}\0.other", f"{csv}\0.other"
    vdevice = kz.VDevice.create(kz.VDeviceParams.default())
    calls = [
        lambda: kz.Qim.create_from_file(model_cut),
        lambda: vdevice.create_infer_model_from_file(model_cut, ""),
        lambda: dev.sensor_store_config(1, 0, 3, csv_cut, 4, 5, 6, "front"),
        lambda: dev.store_isp_config(0, 480, 640, 60, csv_cut, str(csv), "isp"),
        lambda: dev.store_isp_config(0, 480, 640, 60, str(csv), csv_cut, "isp"),
    ]
    for call in calls:
        with pytest.raises(ValueError, match="^embedded null byte$"):
            call()
    assert device_set.calls("sensor_store_config") == device_set.calls("store_isp_config") == []
    vdevice.release()

def test_sensor_configurations(kz, device_set, tmp_path, capfd):
    device_set({"id": PCIE})
    dev = kz.Device.create(PCIE)
    csv = tmp_path / "sensor.csv"
    csv.write_text("1,2,3,0x3000,0xffff,0x12345678\n0,4,255,16,0,1\n")
    dev.sensor_store_config(1, 15, 3, str(csv), 4, 5, 6, "front")
    assert device_set.calls("sensor_store_config") == [
        {"section_index": 1, "sensor_type": 3, "reset_config_size": 15, "config_height": 4, "config_width": 5,
         "config_fps": 6, "config_file_path": str(csv), "config_name": "front"}]
    isp = tmp_path / "isp.csv"
    isp.write_text("2,2,2,2,2,2\n")
    dev.store_isp_config(0, 480, 640, 60, str(isp), str(isp), "isp")

    info = kz.Device.create(PCIE).sensor_get_sections_info()  # the flash, seen by another opening
    assert len(info) == 960
    assert section_record(info, 1) == {"sensor_type": 3, "config_size": 30, "is_free": 0, "height": 4, "width": 5,
                                       "fps": 6, "name": "front"}
    assert section_record(info, 7)["sensor_type"] == 0x80000000 and section_record(info, 0)["is_free"] == 1
    dev.sensor_load_and_start_config(1)
    dev.sensor_reset(1)
    with pytest.raises(kz.KelzoRTStatusException, match="^61$"):
        dev.sensor_load_and_start_config(0)  # free section

    csv.write_text("1,2,3\n")
    with pytest.raises(kz.KelzoRTStatusException, match="^2$"):
        dev.sensor_store_config(1, 0, 3, str(csv), 4, 5, 6, "broken")
    assert section_record(dev.sensor_get_sections_info(), 1)["name"] == "front"
    assert "sensor.csv" in capfd.readouterr().err

    dev.sensor_set_i2c_bus_index(3, 2)
    dev.sensor_set_generic_i2c_slave(0x1234, 2, 255, 1, 1)
    assert device_set.calls("sensor_set_generic_i2c_slave")[-1] == {
        "slave_address": 0x1234, "register_address_size": 2, "bus_index": 255, "should_hold_bus": 1,
        "slave_endianness": 1}
    with pytest.raises(TypeError):
        dev.sensor_set_generic_i2c_slave(0x1234, 2, 256, 1, 1)


def test_sensor_sections_are_shared_with_kelzortcli(kz, cli, tmp_path, device):
    csv = tmp_path / "sensor.csv"
    csv.write_text("1,2,3,0x10,0xff,7\n")
    device.sensor_store_config(2, 0, 1, str(csv), 720, 1280, 25, "from python")
    dumped = tmp_path / "dumped.csv"
    assert cli("sensor-config", "get-config", 2, dumped).returncode == 0
    assert dumped.read_text() == "1,2,3,0x00000010,0x000000ff,0x00000007\n"
    r = cli("sensor-config", "store-sensor-config", 3, csv, "SENSOR_GENERIC", "--config-name", "from the cli")
    assert r.returncode == 0, r.stderr
    assert section_record(device.sensor_get_sections_info(), 3)["name"] == "from the cli"


def test_a_damaged_section_is_refused_by_every_sensor_call(kz, device_set, sim_state, tmp_path):
    device_set({"id": PCIE})
    dev = kz.Device.create(PCIE)
    csv = tmp_path / "sensor.csv"
    csv.write_text("1,2,3,0x10,0xff,7\n" * 3)
    dev.sensor_store_config(1, 15, 0, str(csv), 0, 0, 0, "front")
    section = sim_state / PCIE / "sensor_section_1.bin"
    data = section.read_bytes()
    section.write_bytes(data[:8] + (100).to_bytes(2, "little") + data[10:])  # 100 reset lines over 3
    for call in (lambda: dev.sensor_load_and_start_config(1), lambda: dev.sensor_reset(1),
                 dev.sensor_get_sections_info):
        with pytest.raises(kz.KelzoRTStatusException, match="^8$"):
            call()


def test_sections_info_is_returned_as_the_runtime_gives_it(kz, device_set):
    device_set({"id": PCIE, "quirks": {"sections_info_size": 7}})
    assert kz.Device.create(PCIE).sensor_get_sections_info() == b"\x00\x00\x00\x00\x00\x00\x00"


def test_power_and_temperature(kz, device_set):
    device_set({"id": PCIE, "sensors": {"power": 2.5, "current": 512.25, "ts0_temperature": 45.5,
                                        "ts1_temperature": 46.0, "temperature_sample_count": 3}})
    dev = kz.Device.create(PCIE)
    assert dev.power_measurement(kz.DvmTypes.AUTO, kz.PowerMeasurementTypes.POWER) == 2.5
    assert dev.power_measurement(kz.DvmTypes.AUTO, kz.PowerMeasurementTypes.CURRENT) == 512.25
    temperature = dev.get_chip_temperature()
    assert (temperature.ts0_temperature, temperature.ts1_temperature, temperature.sample_count) == (45.5, 46.0, 3)

    buffer = kz.MeasurementBufferIndex.MEASUREMENT_BUFFER_INDEX_0
    with pytest.raises(kz.KelzoRTStatusException, match="^6$"):
        dev.get_power_measurement(buffer, False)  # never set: the runtime's to refuse
    dev.set_power_measurement(buffer, kz.DvmTypes.AUTO, kz.PowerMeasurementTypes.CURRENT)
    dev.start_power_measurement(kz.AveragingFactor.AVERAGE_1, kz.SamplingPeriod.PERIOD_140us)
    deadline = time.monotonic() + 10
    data = dev.get_power_measurement(buffer, False)
    while data.total_number_of_samples == 0 and time.monotonic() < deadline:
        time.sleep(0.01)
        data = dev.get_power_measurement(buffer, False)
    dev.stop_power_measurement()
    assert data.total_number_of_samples > 0
    assert (data.min_value, data.max_value, data.average_value) == (512.25, 512.25, 512.25)
    assert data.average_time_value_milliseconds == pytest.approx(0.14)
    assert device_set.calls("get_power_measurement")[-1] == {"buffer_index": 0, "should_clear": False}


def test_control_operations_pass_their_arguments_on(kz, device_set):
    device_set({"id": PCIE})
    dev = kz.Device.create(PCIE)
    dev.wd_enable(kz.CpuId.CPU1)
    dev.wd_disable(kz.CpuId.CPU0)
    dev.wd_config(kz.CpuId.CPU1, 2 ** 32 - 1, kz.WatchdogMode.WATCHDOG_MODE_HW_ONLY)
    assert device_set.calls("wd_config") == [{"cpu_id": 1, "wd_cycles": 2 ** 32 - 1, "wd_mode": 1}]
    assert dev.previous_system_state(kz.CpuId.CPU0) == 0
    dev.set_pause_frames(True)
    dev.test_chip_memories()
    dev.set_sleep_state(kz.SleepState.SLEEP_STATE_SLEEPING)
    dev.set_fw_logger(kz.FwLoggerLevel.WARN, 3)
    assert device_set.calls("set_fw_logger") == [{"level": 3, "interface_mask": 3}]
    with pytest.raises(kz.KelzoRTStatusException, match="^2$"):
        dev.set_fw_logger(kz.FwLoggerLevel.WARN, 4)

    assert dev.get_throttling_state() and dev._get_overcurrent_state()  # both on at open
    dev.set_throttling_state(False)
    dev._set_overcurrent_state(False)
    assert not dev.get_throttling_state() and not dev._get_overcurrent_state()

    dev._init_cache_info(kz.CacheInfo(100, 10, 0))
    dev._update_cache_read_offset(-1)
    cache = dev._get_cache_info()
    assert (cache.cache_size, cache.current_read_offset) == (100, 9)
    assert device_set.calls("update_cache_read_offset") == [{"read_offset_delta": -1}]
    for call in (lambda: dev.wd_config(kz.CpuId.CPU0, -1, kz.WatchdogMode.WATCHDOG_MODE_HW_SW),
                 lambda: dev._update_cache_read_offset(2 ** 31), lambda: dev.wd_enable(0),
                 lambda: dev._init_cache_info(None)):
        with pytest.raises((TypeError, RuntimeError)):
            call()


def test_every_configure_of_the_module_is_refused_while_another_process_uses_the_device(kz, cli, tmp_path):
    path = str(compose(tmp_path, "other.qim", [simple_group("other")]))
    qim = kz.Qim.create_from_file(path)
    holder = hold_device(tmp_path, tmp_path / "journal.jsonl")
    try:
        vdevice = kz.VDevice.create(kz.VDeviceParams.default())
        for configure in (lambda: kz.Device.create(PCIE).configure(qim, {}),
                          lambda: vdevice.configure(qim, {}),
                          lambda: vdevice.create_infer_model_from_file(path, "").configure()):
            with pytest.raises(kz.KelzoRTStatusException, match="^30$"):
                configure()
    finally:
        holder.kill()
        holder.wait()
