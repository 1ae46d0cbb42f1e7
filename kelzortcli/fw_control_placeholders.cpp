/*
 * Gives the fw-control children a shared base. Each one registers its subcommand under the name
 * and description it passes. Running it logs that "fw-control <name>" is not available and returns
 * the not-implemented status.
 */
#include "fw_control_placeholders.hpp"

#include "not_available.hpp"

#include <CLI/CLI.hpp>

// m_name keeps the full command path, so the log names the command as a user types it, e.g.
// "fw-control reset".
FwControlPlaceholderCommand::FwControlPlaceholderCommand(CLI::App &parent_app, const std::string &name,
                                                         const std::string &description)
    : Command(parent_app.add_subcommand(name, description)), m_name("fw-control " + name)
{}

kelzo_status FwControlPlaceholderCommand::execute()
{
    return command_not_available(m_name);
}

FwControlIdentifyCommand::FwControlIdentifyCommand(CLI::App &parent_app)
    : FwControlPlaceholderCommand(parent_app, "identify", "Displays general information about the device")
{}

FwControlResetCommand::FwControlResetCommand(CLI::App &parent_app)
    : FwControlPlaceholderCommand(parent_app, "reset", "Resets the device")
{}

FwControlTestMemoriesCommand::FwControlTestMemoriesCommand(CLI::App &parent_app)
    : FwControlPlaceholderCommand(parent_app, "test-memories", "Run a test of the chip's memories")
{}

FwControlDebugCommand::FwControlDebugCommand(CLI::App &parent_app)
    : FwControlPlaceholderCommand(parent_app, "debug", "Access to usefull debug operations")
{}
