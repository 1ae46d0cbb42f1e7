#include "fw_control_command.hpp"

#include "not_available.hpp"

FwControlCommand::FwControlCommand(CLI::App &parent_app) : ContainerCommand(parent_app.add_subcommand("fw-control", "Useful firmware control operations"))
{
    // No children yet, so the container runs on its own.
    app->require_subcommand(0);
}

kelzo_status FwControlCommand::execute()
{
    return command_not_available("fw-control");
}
