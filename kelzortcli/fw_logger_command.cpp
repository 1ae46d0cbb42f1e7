/*
 * Registers the fw-logger subcommand, which takes a device but only reports that this build lacks
 * it.
 */
#include "fw_logger_command.hpp"

#include "not_available.hpp"

#include <CLI/CLI.hpp>

FwLoggerCommand::FwLoggerCommand(CLI::App &parent_app) : DeviceCommand(parent_app.add_subcommand("fw-logger", "Download fw logs to a file"))
{}

kelzo_status FwLoggerCommand::execute_on_device(kelzort::Device &)
{
    return command_not_available("fw-logger");
}
