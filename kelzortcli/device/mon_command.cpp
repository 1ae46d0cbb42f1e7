/*
 * Registers a "monitor" subcommand whose help names the environment variable that enables
 * monitoring. Running it only logs that the command is unsupported on this platform and returns a
 * not-implemented status.
 */
#include "device/mon_command.hpp"

#include <spdlog/spdlog.h>

#include <sys/utsname.h>

#include <CLI/CLI.hpp>

#include <string>

namespace kelzort {

namespace {
const char *MONITOR_ENV_VAR = "KELZO_MONITOR";

std::string platform_name()
{
    struct utsname names {};
    // uname supplies the kernel's system name; if the call fails, the message uses a generic
    // phrase instead.
    return (0 == ::uname(&names)) ? names.sysname : "this platform";
}
} // namespace

MonCommand::MonCommand(CLI::App &parent_app)
    : Command(parent_app.add_subcommand(
          "monitor",
          std::string("Monitor of networks - Presents information about the running networks. To enable monitor, set "
                      "in the application process the environment variable '") +
              MONITOR_ENV_VAR + "' to 1."))
{}

kelzo_status MonCommand::execute()
{
    spdlog::error("kelzortcli `monitor` command is not supported on {}", platform_name());
    return KELZO_NOT_IMPLEMENTED;
}

} // namespace kelzort
