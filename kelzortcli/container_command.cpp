/*
 * Dispatches to the first registered subcommand whose application CLI11 marked as parsed, and
 * returns KELZO_NOT_FOUND when none was.
 */
#include "container_command.hpp"

#include <spdlog/spdlog.h>

ContainerCommand::ContainerCommand(CLI::App *app) : Command(app) { app->require_subcommand(1, 1); }

kelzo_status ContainerCommand::execute()
{
    for (const auto &command : subcommands) {
        if (command->get_app()->parsed()) {
            return command->execute();
        }
    }
    spdlog::error("No subommand found..");
    return KELZO_NOT_FOUND;
}
