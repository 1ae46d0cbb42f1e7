import pytest

FIRST, SECOND = "0000:01:00.0", "0000:02:00.0"
BLOCK_LABELS = ["Measuring power consumption over 1 seconds:", "Total samples: ", "Max value ({u}): ",
                "Min value ({u}): ", "Average value ({u}): ", "Average time per sample (ms): "]


def device(device_id=FIRST, **extra):
    return {"id": device_id, "sensors": {"power": 2.5, "current": 512.25, "bus_voltage": 3300,
                                         "shunt_voltage": 1.75}, **extra}


def failure_tail(device_id, status_text):
    return f"Failed power measurement, status {status_text}\nFailed to execute on device: {device_id}. " \
           f"status= {status_text}\n"


@pytest.mark.parametrize("args, line", [
    ([], "Current power consumption (W): 2.5"),
    (["--type", "AUTO", "--dvm", "AUTO"], "Current power consumption (W): 2.5"),
    (["--type", "POWER", "--dvm", "VDD_CORE"], "Current power consumption (W): 2.5"),
    (["--type", "CURRENT", "--dvm", "OVERCURRENT_PROTECTION"], "Current power consumption (mA): 512.25"),
    (["--type", "BUS_VOLTAGE"], "Current power consumption (mV): 3300"),
    (["--type", "SHUNT_VOLTAGE"], "Current power consumption (mV): 1.75"),
])
def test_single_reading_per_type_and_unit(cli, devices, args, line):
    env = devices(device())
    r = cli("measure-power", *args, env=env)
    assert (r.returncode, r.stdout, r.stderr) == (0, f"Executing on device: {FIRST}\n{line}\n", "")
    reading = [e for e in devices.journal() if e["operation"] == "power_measurement"]
    assert len(reading) == 1


def test_dvm_and_type_reach_the_device_as_numbers(cli, devices):
    env = devices(device())
    assert cli("measure-power", "--dvm", "AVDD_H", "--type", "CURRENT", env=env).returncode == 0
    [reading] = [e for e in devices.journal() if e["operation"] == "power_measurement"]
    assert reading["args"] == {"dvm": 7, "type": 3}


def test_duration_prints_the_sampling_block(cli, devices):
    env = devices(device())
    # 588 us * 1024 = 602.112 ms a sample: one sample in a second, with room for a late wake-up.
    r = cli("measure-power", "--duration", "1", "--type", "CURRENT", "--sampling-period", "588",
            "--averaging-factor", "1024", env=env)
    assert r.returncode == 0, r.stderr
    assert r.stderr == ""
    assert r.stdout == (f"Executing on device: {FIRST}\n"
                        "Measuring power consumption over 1 seconds:\n"
                        "Total samples: 1\n"
                        "Max value (mA): 512.25\n"
                        "Min value (mA): 512.25\n"
                        "Average value (mA): 512.25\n"
                        "Average time per sample (ms): 602.112\n")
    ops = [(e["operation"], e["args"]) for e in devices.journal() if e["operation"] != "create"
           and e["operation"] != "scan"]
    assert ops == [
        ("stop_power_measurement", {}),
        ("set_power_measurement", {"buffer_index": 0, "dvm": 2147483647, "type": 3}),
        ("start_power_measurement", {"averaging_factor": 7, "sampling_period": 3}),
        ("stop_power_measurement", {}),
        ("get_power_measurement", {"buffer_index": 0, "should_clear": True}),
    ]


def test_duration_uses_the_default_period_and_factor(cli, devices):
    env = devices(device())
    r = cli("measure-power", "--duration", "1", env=env)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()[1:]
    assert [line.startswith(label.format(u="W")) for line, label in zip(lines, BLOCK_LABELS)] == [True] * 6
    assert int(lines[1].split(": ")[1]) >= 3  # one sample every 1100 us * 256 = 281.6 ms
    assert lines[2:] == ["Max value (W): 2.5", "Min value (W): 2.5", "Average value (W): 2.5",
                         "Average time per sample (ms): 281.6"]
    [start] = [e for e in devices.journal() if e["operation"] == "start_power_measurement"]
    assert start["args"] == {"averaging_factor": 5, "sampling_period": 4}


@pytest.mark.parametrize("args, code, message", [
    (["--duration", "0"], 105, "--duration: Value 0 not in range"),
    (["--duration", "-3"], 105, "--duration: Value -3 not in range"),
    (["--sampling-period", "1100"], 107, "--sampling-period requires --duration\n"),
    (["--averaging-factor", "256"], 107, "--averaging-factor requires --duration\n"),
    (["--duration", "1", "--sampling-period", "1000"], 105, "--sampling-period: 1000 not in {140,204,332,588,"),
    (["--duration", "1", "--averaging-factor", "3"], 105, "--averaging-factor: 3 not in {1,4,16,64,"),
    (["--type", "WATTS"], 105, "--type: Check WATTS value in"),
    (["--dvm", "VDD"], 105, "--dvm: Check VDD value in"),
])
def test_option_refusals_touch_no_device(cli, devices, args, code, message):
    env = devices(device())
    r = cli("measure-power", *args, env=env)
    assert r.returncode == code
    assert r.stdout == ""
    assert r.stderr.startswith(message)
    assert devices.journal() == []


NOT_SUPPORTED = "KELZO_NOT_SUPPORTED(60)"
FW_FAILURE = "KELZO_FW_CONTROL_FAILURE(18)"


@pytest.mark.parametrize("extra, args, first_line, status_text, code", [
    ({"capabilities": {"power": False}}, [],
     "Failed to get power measurement results, status ", NOT_SUPPORTED, 60),
    ({"capabilities": {"power": False}}, ["--duration", "1"],
     "Failed to set power measurement parameters, status ", NOT_SUPPORTED, 60),
    ({"capabilities": {"current": False}}, ["--type", "CURRENT"],
     "Failed to get power measurement results, status ", NOT_SUPPORTED, 60),
    ({"faults": [{"operation": "power_measurement", "status": 18}]}, [],
     "Failed to get power measurement results, status ", FW_FAILURE, 18),
    ({"faults": [{"operation": "stop_power_measurement", "status": 18}]}, ["--duration", "1"],
     "Failed initial power measurement stop, status ", FW_FAILURE, 18),
    ({"faults": [{"operation": "set_power_measurement", "status": 18}]}, ["--duration", "1"],
     "Failed to set power measurement parameters, status ", FW_FAILURE, 18),
    ({"faults": [{"operation": "start_power_measurement", "status": 18}]}, ["--duration", "1"],
     "Failed to start power measurement, status ", FW_FAILURE, 18),
    ({"faults": [{"operation": "stop_power_measurement", "status": 18, "after": 1}]}, ["--duration", "1"],
     "Failed to stop power measurement, status ", FW_FAILURE, 18),
    ({"faults": [{"operation": "get_power_measurement", "status": 200}]}, ["--duration", "1"],
     "Failed to get power measurement results, status ", "<Invalid(200)>", 200),
])
def test_refusals_and_injected_failures(cli, devices, extra, args, first_line, status_text, code):
    env = devices(device(**extra))
    r = cli("measure-power", *args, env=env)
    assert r.returncode == code
    assert r.stdout == f"Executing on device: {FIRST}\n"
    assert r.stderr == first_line + status_text + "\n" + failure_tail(FIRST, status_text)


def test_first_of_two_devices_fails_second_still_measured(cli, devices):
    env = devices(device(FIRST, faults=[{"operation": "power_measurement", "status": 18}]),
                  device(SECOND))
    r = cli("measure-power", env=env)
    assert r.returncode == 18
    assert r.stdout == (f"Executing on device: {FIRST}\nExecuting on device: {SECOND}\n"
                        "Current power consumption (W): 2.5\n")
    assert r.stderr == "Failed to get power measurement results, status " + FW_FAILURE + "\n" + \
        failure_tail(FIRST, FW_FAILURE)
    assert r.stderr.count("Failed to execute on device") == 1
