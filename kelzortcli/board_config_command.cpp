#include "board_config_command.hpp"

#include "not_available.hpp"

BoardConfigCommand::BoardConfigCommand(CLI::App &parent_app) : ContainerCommand(parent_app.add_subcommand("board-config", "Board configuration tool"))
{
    // No children yet, so the container runs on its own.
    app->require_subcommand(0);
}

kelzo_status BoardConfigCommand::execute()
{
    return command_not_available("board-config");
}
