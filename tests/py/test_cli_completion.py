import pathlib

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"

VISIBLE_COMMANDS = ["run", "run2", "scan", "benchmark", "measure-power", "sensor-config", "fw-config", "fw-logger",
                    "fw-update", "ssb-update", "monitor", "parse-qim", "fw-control"]
MEASURE_POWER_OPTIONS = ["--help", "--duration", "--sampling-period", "--averaging-factor", "--dvm", "--type",
                         "--device-id", "--bdf", "--ip"]


def test_top_level_offers_help_version_and_the_visible_commands(cli):
    for word in ["", "me", "anything"]:
        r = cli("--_autocomplete", word)
        assert (r.returncode, r.stderr) == (0, "")
        assert r.stdout.split("\n") == ["--help", "--version", *VISIBLE_COMMANDS]


def test_enum_option_offers_its_names(cli):
    r = cli("measure-power", "--type", "--_autocomplete")
    assert (r.returncode, r.stdout, r.stderr) == (0, "AUTO\nSHUNT_VOLTAGE\nBUS_VOLTAGE\nPOWER\nCURRENT", "")
    r = cli("measure-power", "--dvm", "--_autocomplete")
    assert r.returncode == 0
    assert r.stdout.split("\n")[:3] == ["AUTO", "VDD_CORE", "VDD_IO"]
    assert r.stdout.split("\n")[-1] == "OVERCURRENT_PROTECTION"


def test_subcommand_offers_its_visible_options(cli):
    r = cli("measure-power", "--_autocomplete", "--d")
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout.split("\n") == MEASURE_POWER_OPTIONS


def test_request_wins_over_help_and_over_refusals_of_the_command_line(cli):
    for args in [["--help", "--_autocomplete", ""],
                 ["measure-power", "--sampling-period", "1100", "--_autocomplete", ""],
                 ["measure-power", "--duration", "0", "--_autocomplete", ""],
                 ["measure-power", "-s", "0000:01:00.0", "--ip", "10.0.0.1", "--_autocomplete", ""]]:
        r = cli(*args)
        assert (r.returncode, r.stderr) == (0, ""), args
        assert "Usage" not in r.stdout
        assert "Executing on device" not in r.stdout


def test_missing_word_is_a_parse_error(cli):
    r = cli("--_autocomplete")
    assert r.returncode != 0
    assert r.stdout == ""


# run and benchmark check their device options in option groups, which process before the command does.
RUN_REFUSALS = [
    ["-s", "*"],
    ["-s", "*", "-s", "0000:01:00.0"],
    ["-s", "0000:01:00.0", "--ip", "10.0.0.1"],
    ["-s", "0000:01:00.0", "--device-count", "2"],
    ["--device-count", "0"],
]


def test_run_and_benchmark_answer_before_their_option_checks(cli, tmp_path):
    model = EXAMPLES / "single_network.qim"
    for command in ("run", "benchmark"):
        for args in RUN_REFUSALS:
            r = cli(command, model, *args, "--_autocomplete", "")
            assert (r.returncode, r.stderr) == (0, ""), (command, args)
            names = r.stdout.split("\n")
            assert names[0] == "--help" and "--device-count" in names, args
        # an option that takes a value swallowed the request: it offers the values it accepts (none here)
        r = cli(command, model, "--device-count", "--_autocomplete")
        assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    r = cli("run", model, "-m", "--_autocomplete")
    assert (r.returncode, r.stdout) == (0, "streaming\nhw_only")
    r = cli("run", model, "--device-count", "0", "measure-stats", "--_autocomplete", "")
    assert (r.returncode, r.stdout.split("\n")[0]) == (0, "--help")
