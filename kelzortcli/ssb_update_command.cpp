#include "ssb_update_command.hpp"

#include "not_available.hpp"

#include <CLI/CLI.hpp>

SSBUpdateCommand::SSBUpdateCommand(CLI::App &parent_app) : DeviceCommand(parent_app.add_subcommand("ssb-update", "Second stage boot update command (only for flash based devices)"))
{}

kelzo_status SSBUpdateCommand::execute_on_device(kelzort::Device &)
{
    return command_not_available("ssb-update");
}
