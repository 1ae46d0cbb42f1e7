import os
import pathlib

import pytest

VISIBLE_COMMANDS = [
    ("run", "Run a compiled network"),
    ("run2", "Run networks"),
    ("scan", "Shows all available devices"),
    ("benchmark", "Measure basic performance on compiled network"),
    ("measure-power", "Measures power consumption"),
    ("sensor-config", "Config sensor attached to the Kelzo chip"),
    ("fw-config", "User firmware configuration tool"),
    ("fw-logger", "Download fw logs to a file"),
    ("fw-update", "Firmware update tool (only for flash based devices)"),
    ("ssb-update", "Second stage boot update command (only for flash based devices)"),
    ("monitor", "Monitor of networks - Presents information about the running networks. To enable monitor, "
                "set in the application process the environment variable 'KELZO_MONITOR' to 1."),
    ("parse-qim", "Parse QIM to get information about its components"),
    ("fw-control", "Useful firmware control operations"),
]
FIRST, SECOND = "0000:01:00.0", "0000:02:00.0"
# A device command without arguments of its own, and what it prints on success.
DEVICE_COMMAND = ["fw-control", "test-memories"]
DONE = "Memory test has completed successfully\n"


def failure_line(device_id, status="KELZO_INTERNAL_FAILURE(8)"):
    return f"Failed to execute on device: {device_id}. status= {status}\n"


def test_no_arguments_is_cli11_missing_subcommand(cli):
    r = cli()
    assert r.returncode == 106
    assert r.stdout == ""
    assert r.stderr.startswith("A subcommand is required\n")


def test_help_lists_visible_commands_in_order_with_descriptions(cli):
    r = cli("--help")
    assert r.returncode == 0
    listing = r.stdout.split("Subcommands:\n", 1)[1].strip().splitlines()
    assert [line.split(None, 1) for line in listing] == [[n, d] for n, d in VISIBLE_COMMANDS]
    assert "board-config" not in r.stdout
    assert "-v,--version" in r.stdout


@pytest.mark.parametrize("path, visible", [
    (["board-config"], ["read", "write"]),
    (["fw-control", "debug"], ["continue"]),
    (["fw-control"], ["identify"]),
    (["fw-config"], ["read", "write", "serialize"]),
])
def test_help_and_completion_list_the_visible_subcommands_of_every_container(cli, path, visible):
    # Hidden or not, a container lists its own visible children; its hidden ones stay out.
    r = cli(*path, "--help")
    assert r.returncode == 0
    listing = r.stdout.split("Subcommands:\n", 1)[1].strip().splitlines()
    assert [line.split()[0] for line in listing] == visible
    r = cli(*path, "--_autocomplete", "")
    assert (r.returncode, r.stdout.split("\n")) == (0, ["--help", *visible])


def test_hidden_board_config_still_parses(cli, tmp_path):
    r = cli("board-config", "read", tmp_path / "board.bin")
    assert (r.returncode, r.stdout, r.stderr) == (0, f"Executing on device: {FIRST}\n", "")
    assert (tmp_path / "board.bin").stat().st_size > 0


def test_monitor_refuses_naming_the_platform(cli):
    r = cli("monitor")
    assert (r.returncode, r.stdout) == (7, "")
    assert r.stderr == f"[KelzoRT CLI] [error] kelzortcli `monitor` command is not supported on {os.uname().sysname}\n"


@pytest.mark.parametrize("override, message", [
    ("4.18.0", "libkelzort version (4.18.0) does not match KelzoRT-CLI version (4.19.0)\n"),
    ("fail", "Failed to get libkelzort version\n"),
])
@pytest.mark.parametrize("args", [["-v"], ["scan"]])
def test_version_gate_refuses_other_runtimes(cli, override, message, args):
    r = cli(*args, env={"KELZORT_SIM_VERSION": override})
    assert (r.returncode, r.stdout, r.stderr) == (255, "", message)


@pytest.mark.parametrize("args, code, message", [
    (["-s", FIRST, "--ip", "10.0.0.1"], 111, "Only one of -s,--device-id, --bdf, --ip Can bet set\n"),
    (["--bdf", FIRST, "--ip", "10.0.0.1"], 111, "Only one of -s,--device-id, --bdf, --ip Can bet set\n"),
    (["-s", "*", FIRST], 111, "passing '*' in combination with other device ids is not allowed\n"),
    (["--ip", "*"], 105, "--ip: Invalid IPV4"),
    (["--bdf", "zz:1"], 105, "--bdf: Invalid PCIe BDF zz:1\n"),
])
def test_device_options_refused(cli, args, code, message):
    r = cli(*DEVICE_COMMAND, *args)
    assert r.returncode == code
    assert r.stdout == ""
    assert r.stderr.startswith(message)


@pytest.mark.parametrize("args", [[], ["-s", "*"], ["--bdf", "*"], ["--bdf", "01:00.0"], ["-s", FIRST]])
def test_device_selection_runs_on_the_default_device(cli, args):
    r = cli(*DEVICE_COMMAND, *args)
    assert (r.returncode, r.stdout, r.stderr) == (0, f"Executing on device: {FIRST}\n{DONE}", "")


def test_unknown_device_id_runs_nothing(cli, devices):
    env = devices({"id": FIRST})
    r = cli(*DEVICE_COMMAND, "-s", "0000:09:00.0", env=env)
    assert r.returncode == 61
    assert r.stdout == ""
    assert r.stderr.endswith("[KelzoRT CLI] [error] CHECK_SUCCESS failed with status=KELZO_NOT_FOUND(61) - \n")
    assert devices.journal("test_chip_memories") == []


def test_device_command_runs_on_every_scanned_device(cli, devices):
    # The first device fails; the second still runs and the failure is the exit code.
    env = devices({"id": FIRST, "type": "pcie", "faults": [{"operation": "test_chip_memories", "status": 8}]},
                  {"id": SECOND})
    r = cli(*DEVICE_COMMAND, env=env)
    assert r.returncode == 8
    assert r.stdout == f"Executing on device: {FIRST}\nExecuting on device: {SECOND}\n{DONE}"
    assert r.stderr.endswith("Failed memory test\n" + failure_line(FIRST))
    assert [e["device"] for e in devices.journal("test_chip_memories")] == [FIRST, SECOND]


def test_named_ids_keep_their_order(cli, devices):
    env = devices({"id": FIRST}, {"id": SECOND})
    r = cli(*DEVICE_COMMAND, "--bdf", SECOND, FIRST, env=env)
    assert r.returncode == 0
    assert r.stdout == f"Executing on device: {SECOND}\n{DONE}Executing on device: {FIRST}\n{DONE}"


def test_empty_device_set_runs_nothing(cli, devices):
    r = cli(*DEVICE_COMMAND, env=devices())
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")


def test_failed_scan_ends_device_command_with_its_status(cli, devices):
    env = devices({"id": FIRST}, faults=[{"operation": "scan", "status": 8}])
    r = cli("measure-power", env=env)
    assert r.returncode == 8
    assert r.stdout == ""
    assert r.stderr.startswith("[KelzoRT CLI] [error] CHECK_SUCCESS failed with status=")
    assert r.stderr.endswith("(8) - \n")


def _text(content):
    def make(path):
        path.write_text(content)
        return path
    return make


def _fifo(path):
    os.mkfifo(path)
    return path


@pytest.mark.parametrize("make, code, message", [
    (lambda path: path, 13, "KELZORT_SIM_DEVICES: cannot open '{}': No such file or directory\n"),
    (_text("{\"devices\": ["), 2, "KELZORT_SIM_DEVICES: invalid JSON at line 1, column 14 of '{}'\n"),
    (_text("[]"), 2, "KELZORT_SIM_DEVICES: bad device set '{}': expected an object with a \"devices\" list\n"),
    # Well-formed JSON whose number no double holds.
    (_text("{\"devices\": [{\"id\": \"0000:01:00.0\", \"clock_hz\": 1e400}]}"), 2,
     "KELZORT_SIM_DEVICES: invalid JSON in '{}': "),
    # Neither waits for a writer nor reads without end.
    (_fifo, 13, "KELZORT_SIM_DEVICES: cannot open '{}': not a regular file\n"),
    (lambda path: pathlib.Path("/dev/zero"), 13, "KELZORT_SIM_DEVICES: cannot open '{}': not a regular file\n"),
], ids=["missing", "not JSON", "not a set", "number overflow", "FIFO", "device"])
def test_bad_device_set_file_is_named_and_fails(cli, tmp_path, make, code, message):
    path = make(tmp_path / "devices.json")
    r = cli(*DEVICE_COMMAND, env={"KELZORT_SIM_DEVICES": str(path)}, timeout=30)
    assert r.returncode == code
    assert r.stdout == ""
    assert r.stderr.startswith(message.format(path))
    assert "Traceback" not in r.stderr
