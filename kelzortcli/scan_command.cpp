/*
 * Registers the "scan" subcommand on the parent app; running it only reports that the command is
 * not available.
 */
#include "scan_command.hpp"

#include "not_available.hpp"

#include <CLI/CLI.hpp>

ScanSubcommand::ScanSubcommand(CLI::App &parent_app) : Command(parent_app.add_subcommand("scan", "Shows all available devices"))
{}

kelzo_status ScanSubcommand::execute()
{
    return command_not_available("scan");
}
