/*
 * Registers the monitor subcommand, whose description tells how to enable monitoring through the
 * KELZO_MONITOR environment variable; running it only reports that this build lacks it.
 */
#include "mon_command.hpp"

#include "not_available.hpp"

#include <CLI/CLI.hpp>

#include <string>

namespace kelzort {

namespace {
const char *MONITOR_ENV_VAR = "KELZO_MONITOR";
}

MonCommand::MonCommand(CLI::App &parent_app) : Command(parent_app.add_subcommand("monitor",
          std::string("Monitor of networks - Presents information about the running networks. To enable monitor, set "
                      "in the application process the environment variable '") + MONITOR_ENV_VAR + "' to 1."))
{}

kelzo_status MonCommand::execute()
{
    return command_not_available("monitor");
}

} // namespace kelzort
