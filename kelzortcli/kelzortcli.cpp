/*
 * Builds the top-level command tree on the program's CLI::App: first the version flag, then the
 * top-level commands, then completion support for all of them. parse_and_execute parses argv and
 * hands any CLI11 parse error to exit_with_completion; help and version requests also arrive as
 * such errors. Otherwise it runs the chosen command.
 */
#include "kelzortcli.hpp"

#include "cli_extensions.hpp"
#include "device/board_config_command.hpp"
#include "device/fw_control_command.hpp"
#include "device/fw_logger_command.hpp"
#include "device/fw_update_command.hpp"
#include "device/mon_command.hpp"
#include "device/parse_qim_command.hpp"
#include "device/scan_command.hpp"
#include "device/sensor_config_command.hpp"
#include "device/ssb_update_command.hpp"
#include "fw_config/fw_config_command.hpp"
#include "run/benchmark_command.hpp"
#include "run/power_measurement_command.hpp"
#include "run/run_command.hpp"
#include "run2/run2_command.hpp"

#include "kelzort/version.h"

#include <iostream>

KelzoRTCLI::KelzoRTCLI(CLI::App &top_app) : ContainerCommand(&top_app)
{
    app->set_version_flag("-v,--version", "KelzoRT-CLI version " KELZORT_VERSION_STRING,
                          "Display program version information and exit");

    // The order here is the order of the help listing.
    add_command<RunCommand>();
    add_command<Run2Command>();
    add_command<ScanSubcommand>();
    add_command<BenchmarkCommand>();
    add_command<PowerMeasurementSubcommand>();
    add_command<SensorConfigCommand>();
    // true hides board-config from the help listing, while it still parses and runs.
    add_command<BoardConfigCommand>(true);
    add_command<FwConfigCommand>();
    add_command<FwLoggerCommand>();
    add_command<FwUpdateCommand>();
    add_command<SSBUpdateCommand>();
    add_command<kelzort::MonCommand>();
    add_command<ParseQimCommand>();
    add_command<FwControlCommand>();

    // Every application exists now, so each one gets the completion option.
    add_completion_support(*app);
}

int KelzoRTCLI::parse_and_execute(int argc, char **argv)
{
    try {
        app->parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return exit_with_completion(*app, e, std::cout, std::cerr);
    }
    return execute();
}
