// The "fw-control" container: firmware control operations on a device.
#ifndef KELZORTCLI_FW_CONTROL_COMMAND_HPP
#define KELZORTCLI_FW_CONTROL_COMMAND_HPP

#include "container_command.hpp"

class FwControlCommand : public ContainerCommand {
public:
    explicit FwControlCommand(CLI::App &parent_app);
};

#endif
