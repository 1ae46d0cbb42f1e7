#include "fw_config_command.hpp"

#include "not_available.hpp"

FwConfigCommand::FwConfigCommand(CLI::App &parent_app) : ContainerCommand(parent_app.add_subcommand("fw-config", "User firmware configuration tool"))
{
    // No children yet, so the container runs on its own.
    app->require_subcommand(0);
}

kelzo_status FwConfigCommand::execute()
{
    return command_not_available("fw-config");
}
