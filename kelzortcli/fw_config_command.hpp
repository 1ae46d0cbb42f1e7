// The "fw-config" command; this build carries only its name and description.
#ifndef KELZORTCLI_FW_CONFIG_COMMAND_HPP
#define KELZORTCLI_FW_CONFIG_COMMAND_HPP

#include "container_command.hpp"

class FwConfigCommand : public ContainerCommand {
public:
    explicit FwConfigCommand(CLI::App &parent_app);

    kelzo_status execute() override;
};

#endif
