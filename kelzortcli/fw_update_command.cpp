#include "fw_update_command.hpp"

#include "not_available.hpp"

#include <CLI/CLI.hpp>

FwUpdateCommand::FwUpdateCommand(CLI::App &parent_app) : DeviceCommand(parent_app.add_subcommand("fw-update", "Firmware update tool (only for flash based devices)"))
{}

kelzo_status FwUpdateCommand::execute_on_device(kelzort::Device &)
{
    return command_not_available("fw-update");
}
