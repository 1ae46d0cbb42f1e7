"""Every Device operation raises the runtime's status when the runtime fails it, and status 8 once released."""
import pytest

from run_helpers import compose, simple_group

PCIE = "0000:01:00.0"
STATUS = 77  # no operation fails with it by itself


def slave(kz):
    config = kz.I2CSlaveConfig()
    config.slave_address, config.register_address_size = 0x40, 1
    return config


ALARM = "HEALTH_MONITOR_TEMPERATURE_ALARM"
# (fault name, call on an open device); the fault is injected on the device.
OPERATIONS = [
    ("identify", lambda kz, d: d.identify()),
    ("core_identify", lambda kz, d: d.core_identify()),
    ("set_fw_logger", lambda kz, d: d.set_fw_logger(kz.FwLoggerLevel.INFO, 1)),
    ("read_memory", lambda kz, d: d.read_memory(0, 4)),
    ("write_memory", lambda kz, d: d.write_memory(0, b"ab", 2)),
    ("power_measurement", lambda kz, d: d.power_measurement(kz.DvmTypes.AUTO, kz.PowerMeasurementTypes.POWER)),
    ("start_power_measurement", lambda kz, d: d.start_power_measurement(kz.AveragingFactor.AVERAGE_1,
                                                                        kz.SamplingPeriod.PERIOD_140us)),
    ("stop_power_measurement", lambda kz, d: d.stop_power_measurement()),
    ("set_power_measurement", lambda kz, d: d.set_power_measurement(
        kz.MeasurementBufferIndex.MEASUREMENT_BUFFER_INDEX_0, kz.DvmTypes.AUTO, kz.PowerMeasurementTypes.POWER)),
    ("get_power_measurement", lambda kz, d: d.get_power_measurement(
        kz.MeasurementBufferIndex.MEASUREMENT_BUFFER_INDEX_0, True)),
    ("firmware_update", lambda kz, d: d.firmware_update(b"fw", 2, False)),
    ("second_stage_update", lambda kz, d: d.second_stage_update(b"ssb", 3)),
    ("examine_user_config", lambda kz, d: d.examine_user_config()),
    ("read_user_config", lambda kz, d: d.read_user_config()),
    ("write_user_config", lambda kz, d: d.write_user_config(bytes.fromhex("0BA4F61F0000000000000000"))),
    ("erase_user_config", lambda kz, d: d.erase_user_config()),
    ("read_board_config", lambda kz, d: d.read_board_config()),
    ("write_board_config", lambda kz, d: d.write_board_config(b"board")),
    ("i2c_write", lambda kz, d: d.i2c_write(slave(kz), 0, b"a", 1)),
    ("i2c_read", lambda kz, d: d.i2c_read(slave(kz), 0, 1)),
    ("sensor_store_config", lambda kz, d: d.sensor_store_config(0, 0, 0, "/nonexistent.csv", 1, 1, 1, "x")),
    ("store_isp_config", lambda kz, d: d.store_isp_config(0, 1, 1, 1, "/a.csv", "/b.csv", "x")),
    ("sensor_set_i2c_bus_index", lambda kz, d: d.sensor_set_i2c_bus_index(0, 0)),
    ("sensor_load_and_start_config", lambda kz, d: d.sensor_load_and_start_config(0)),
    ("sensor_reset", lambda kz, d: d.sensor_reset(0)),
    ("sensor_set_generic_i2c_slave", lambda kz, d: d.sensor_set_generic_i2c_slave(1, 1, 0, 0, 0)),
    ("sensor_get_sections_info", lambda kz, d: d.sensor_get_sections_info()),
    ("reset", lambda kz, d: d.reset(kz.ResetDeviceMode.SOFT)),
    ("wd_enable", lambda kz, d: d.wd_enable(kz.CpuId.CPU0)),
    ("wd_disable", lambda kz, d: d.wd_disable(kz.CpuId.CPU0)),
    ("wd_config", lambda kz, d: d.wd_config(kz.CpuId.CPU0, 1, kz.WatchdogMode.WATCHDOG_MODE_HW_SW)),
    ("previous_system_state", lambda kz, d: d.previous_system_state(kz.CpuId.CPU0)),
    ("get_chip_temperature", lambda kz, d: d.get_chip_temperature()),
    ("get_extended_device_information", lambda kz, d: d.get_extended_device_information()),
    ("set_pause_frames", lambda kz, d: d.set_pause_frames(True)),
    ("test_chip_memories", lambda kz, d: d.test_chip_memories()),
    ("get_health_information", lambda kz, d: d._get_health_information()),
    ("set_throttling_state", lambda kz, d: d.set_throttling_state(True)),
    ("get_throttling_state", lambda kz, d: d.get_throttling_state()),
    ("set_overcurrent_state", lambda kz, d: d._set_overcurrent_state(True)),
    ("get_overcurrent_state", lambda kz, d: d._get_overcurrent_state()),
    ("direct_write_memory", lambda kz, d: d.direct_write_memory(0, b"ab")),
    ("direct_read_memory", lambda kz, d: d.direct_read_memory(0, 2)),
    ("read_log", lambda kz, d: d.read_log(10, kz.CpuId.CPU0)),
    ("set_notification_callback", lambda kz, d: d.set_notification_callback(print, getattr(kz.NotificationId, ALARM),
                                                                            None)),
    ("remove_notification_callback", lambda kz, d: d.remove_notification_callback(getattr(kz.NotificationId, ALARM))),
    ("set_sleep_state", lambda kz, d: d.set_sleep_state(kz.SleepState.SLEEP_STATE_AWAKE)),
    ("init_cache_info", lambda kz, d: d._init_cache_info(kz.CacheInfo(10, 0, 0))),
    ("get_cache_info", lambda kz, d: d._get_cache_info()),
    ("update_cache_read_offset", lambda kz, d: d._update_cache_read_offset(0)),
]


# Operations that open or find devices; a fault of theirs sits on the device (or, for scan, on the set).
OPENERS = [
    ("scan", lambda kz: kz.Device.scan()),
    ("create", lambda kz: kz.Device.create(PCIE)),
    ("create_pcie", lambda kz: kz.Device.create_pcie(kz.PcieDeviceInfo._parse(PCIE))),
    ("create_eth", lambda kz: kz.Device.create_eth("127.0.0.3", 0, 0, 0)),
]


@pytest.mark.parametrize("operation, call", OPERATIONS, ids=[name for name, _ in OPERATIONS])
def test_injected_failure_raises_its_status(kz, device_set, operation, call):
    device_set({"id": PCIE, "faults": [{"operation": operation, "status": STATUS}]})
    dev = kz.Device.create(PCIE)
    with pytest.raises(kz.KelzoRTStatusException) as raised:
        call(kz, dev)
    assert str(raised.value) == str(STATUS)


@pytest.mark.parametrize("operation, call", OPENERS, ids=[name for name, _ in OPENERS])
def test_injected_failure_of_opening_raises_its_status(kz, device_set, operation, call):
    fault = {"operation": operation, "status": STATUS}
    device_set({"id": PCIE, "faults": [fault]}, {"id": "127.0.0.3", "faults": [fault]},
               faults=[fault] if operation == "scan" else [])
    with pytest.raises(kz.KelzoRTStatusException) as raised:
        call(kz)
    assert str(raised.value) == str(STATUS)


def test_configure_raises_its_status_and_8_once_released(kz, device_set, tmp_path):
    qim = kz.Qim.create_from_file(str(compose(tmp_path, "model.qim", [simple_group("net")])))
    device_set({"id": PCIE, "faults": [{"operation": "configure", "status": STATUS}]})
    dev = kz.Device.create(PCIE)
    with pytest.raises(kz.KelzoRTStatusException, match=f"^{STATUS}$"):
        dev.configure(qim, {})
    dev.release()
    with pytest.raises(kz.KelzoRTStatusException, match="^8$"):
        dev.configure(qim, {})


def test_released_device_raises_8_everywhere(kz):
    dev = kz.Device.create(PCIE)
    dev.release()
    for name, call in OPERATIONS:
        with pytest.raises(kz.KelzoRTStatusException) as raised:
            call(kz, dev)
        assert str(raised.value) == "8", name
