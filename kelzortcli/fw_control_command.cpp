#include "fw_control_command.hpp"

#include "download_action_list_command.hpp"
#include "fw_control_placeholders.hpp"

FwControlCommand::FwControlCommand(CLI::App &parent_app)
    : ContainerCommand(parent_app.add_subcommand("fw-control", "Useful firmware control operations"))
{
    // The order here is the order of the help listing; the hidden ones work but are not listed.
    add_command<FwControlIdentifyCommand>();
    add_command<FwControlResetCommand>(true);
    add_command<FwControlTestMemoriesCommand>(true);
    add_command<DownloadActionListCommand>(true);
    add_command<FwControlDebugCommand>(true);
}
