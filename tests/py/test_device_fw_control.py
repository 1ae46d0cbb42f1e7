"""fw-control identify, reset, test-memories and debug continue through the real binary."""
import pytest

FIRST, SECOND = "0000:01:00.0", "0000:02:00.0"


def identity_lines(version="4.19.0 (release,app)", board="Kelzo-SIM", architecture="KELZO4",
                   serial="SIM0000000000001", part="KZ-SIM-0001", product="Simulated accelerator"):
    return ["Identifying board", "Control Protocol Version: 2", f"Firmware Version: {version}", "Logger Version: 0",
            f"Board Name: {board}", f"Device Architecture: {architecture}", f"Serial Number: {serial}",
            f"Part Number: {part}", f"Product Name: {product}"]


def identify_output(device_id, lines):
    return f"Executing on device: {device_id}\n" + "".join(line + "\n" for line in lines) + "\n"


@pytest.mark.parametrize("entry, expected", [
    ({}, identity_lines()),
    # Bit 31 of the revision makes the type invalid whatever bit 27 holds; the number is printed whole.
    ({"firmware": {"version": "4.19.2281701376", "is_release": False}},
     identity_lines(version="4.19.2281701376 (develop,invalid)")),
    ({"firmware": {"version": "1.2.134217731", "extended_context_switch_buffer": True}},
     identity_lines(version="1.2.134217731 (release,core,extended context switch buffer)")),
    ({"architecture": "KELZO9H", "identity": {"board_name": "", "serial_number": "ABCDEFGHIJKLMNOP",
                                              "part_number": "", "product_name": "P" * 45}},
     identity_lines(board="", architecture="KELZO9H", serial="ABCDEFGHIJKLMNOP", part="<N/A>", product="P" * 45)),
])
def test_identify(cli, devices, entry, expected):
    r = cli("fw-control", "identify", env=devices({"id": FIRST, **entry}))
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout == identify_output(FIRST, expected)


@pytest.mark.parametrize("entry, extended", [
    # All of the hex fields zero: none of their lines; no feature: no feature line; a clock below 1 MHz is 0.
    ({"clock_hz": 999999, "features": {"ethernet": False, "mipi": False, "pcie": False, "current_monitoring": False,
                                       "mdio": False},
      "identity": {"boot_source": 7, "lcs": 0}},
     ["Boot source: Unknown", "Neural Network Core Clock Rate: 0MHz", "LCS: 0"]),
    ({"clock_hz": 400000000,
      "features": {"ethernet": True, "mipi": True, "pcie": True, "current_monitoring": True, "mdio": True},
      "identity": {"boot_source": "flash", "lcs": 255, "soc_id": "00" * 31 + "0a", "eth_mac_address": "00:1a:2b:3c:4d:5e",
                   "unit_level_tracking_id": "ff" * 12, "soc_pm_values": "01" + "00" * 23}},
     ["Boot source: FLASH", "Neural Network Core Clock Rate: 400MHz",
      "Device supported features: Current Monitoring, Ethernet, MIPI, MDIO, PCIE", "LCS: 255",
      "SoC ID: " + "00" * 31 + "0A", "MAC Address: 00:1A:2B:3C:4D:5E", "ULT ID: " + "FF" * 12,
      "PM Values: 01" + "00" * 23]),
])
def test_identify_extended(cli, devices, entry, extended):
    r = cli("fw-control", "identify", "--extended", env=devices({"id": FIRST, **entry}))
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout == identify_output(FIRST, identity_lines() + extended)


def test_identify_failures(cli, devices):
    # A failed extended query is logged only; identify still succeeds.
    env = devices({"id": FIRST, "faults": [{"operation": "get_extended_device_information", "status": 8}]})
    r = cli("fw-control", "identify", "--extended", env=env)
    assert r.returncode == 0
    assert r.stdout == identify_output(FIRST, identity_lines())
    assert r.stderr.endswith("CHECK_SUCCESS failed with status=KELZO_INTERNAL_FAILURE(8) - \n")

    # A failed identify prints nothing of the device; the next device still runs.
    env = devices({"id": FIRST, "faults": [{"operation": "identify", "status": 18}]}, {"id": SECOND})
    r = cli("fw-control", "identify", env=env)
    assert r.returncode == 18
    assert r.stdout == f"Executing on device: {FIRST}\n" + identify_output(SECOND, identity_lines())
    assert f"Failed to execute on device: {FIRST}. status= KELZO_FW_CONTROL_FAILURE(18)\n" in r.stderr


@pytest.mark.parametrize("mode, value", [("chip", 0), ("nn_core", 1), ("soft", 2), ("forced_soft", 3)])
def test_reset_passes_the_mode(cli, devices, mode, value):
    r = cli("fw-control", "reset", "--reset-type", mode, env=devices({"id": FIRST}, {"id": SECOND}))
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout == "".join(f"Executing on device: {d}\nBoard has been reset successfully\n" for d in (FIRST, SECOND))
    assert [(e["device"], e["args"]) for e in devices.journal("reset")] == [(FIRST, {"mode": value}),
                                                                           (SECOND, {"mode": value})]


@pytest.mark.parametrize("args, operation, done, failed", [
    (["reset", "--reset-type", "soft"], "reset", "Board has been reset successfully", "Failed reset device"),
    (["test-memories"], "test_chip_memories", "Memory test has completed successfully", "Failed memory test"),
    (["debug", "continue"], "continue_context_switch_breakpoint",
     "Control Operation Debug Continue completed successfully", "Failed to excute debug operation"),
])
def test_control_operations_on_two_devices(cli, devices, args, operation, done, failed):
    env = devices({"id": FIRST}, {"id": SECOND, "faults": [{"operation": operation, "status": 8}]})
    r = cli("fw-control", *args, env=env)
    assert r.returncode == 8
    assert r.stdout == f"Executing on device: {FIRST}\n{done}\nExecuting on device: {SECOND}\n"
    assert r.stderr == (f"[KelzoRT CLI] [error] CHECK_SUCCESS failed with status=KELZO_INTERNAL_FAILURE(8) - {failed}\n"
                        f"Failed to execute on device: {SECOND}. status= KELZO_INTERNAL_FAILURE(8)\n")
    assert [e["device"] for e in devices.journal(operation)] == [FIRST, SECOND]
    if operation == "continue_context_switch_breakpoint":
        assert devices.journal(operation)[0]["args"] == {"breakpoint_id": 0}


@pytest.mark.parametrize("args, code", [
    ([], 106),
    (["reset"], 106),
    (["reset", "--reset-type", "warm"], 105),
    (["debug"], 106),
])
def test_command_line_refusals(cli, devices, args, code):
    r = cli("fw-control", *args, env=devices({"id": FIRST}))
    assert (r.returncode, r.stdout) == (code, "")
    assert devices.journal() == []
