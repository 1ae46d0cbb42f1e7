/*
 * Registers parse-qim, which only reports that this build lacks it.
 */
#include "parse_qim_command.hpp"

#include "not_available.hpp"

#include <CLI/CLI.hpp>

ParseQimCommand::ParseQimCommand(CLI::App &parent_app) : Command(parent_app.add_subcommand("parse-qim", "Parse QIM to get information about its components"))
{}

kelzo_status ParseQimCommand::execute()
{
    return command_not_available("parse-qim");
}
