// The "fw-control" command; this build carries only its name and description.
#ifndef KELZORTCLI_FW_CONTROL_COMMAND_HPP
#define KELZORTCLI_FW_CONTROL_COMMAND_HPP

#include "container_command.hpp"

class FwControlCommand : public ContainerCommand {
public:
    explicit FwControlCommand(CLI::App &parent_app);

    kelzo_status execute() override;
};

#endif
