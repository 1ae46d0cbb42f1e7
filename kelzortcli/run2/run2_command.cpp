#include "run2/run2_command.hpp"

#include "not_available.hpp"

#include <CLI/CLI.hpp>

Run2Command::Run2Command(CLI::App &parent_app) : Command(parent_app.add_subcommand("run2", "Run networks"))
{}

kelzo_status Run2Command::execute()
{
    return command_not_available("run2");
}
