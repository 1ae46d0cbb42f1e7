/*
 * Adds the "run" subcommand to the parent app; executing it only reports the command as
 * unavailable.
 */
#include "run_command.hpp"

#include "not_available.hpp"

RunCommand::RunCommand(CLI::App &parent_app) : Command(parent_app.add_subcommand("run", "Run a compiled network"))
{}

kelzo_status RunCommand::execute()
{
    return command_not_available("run");
}
