#include "kelzortcli.hpp"

#include "benchmark_command.hpp"
#include "board_config_command.hpp"
#include "cli_extensions.hpp"
#include "fw_config_command.hpp"
#include "fw_control_command.hpp"
#include "fw_logger_command.hpp"
#include "fw_update_command.hpp"
#include "mon_command.hpp"
#include "parse_qim_command.hpp"
#include "power_measurement_command.hpp"
#include "run2/run2_command.hpp"
#include "run_command.hpp"
#include "scan_command.hpp"
#include "sensor_config_command.hpp"
#include "ssb_update_command.hpp"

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
