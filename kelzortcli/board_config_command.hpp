// The "board-config" command; this build carries only its name and description.
#ifndef KELZORTCLI_BOARD_CONFIG_COMMAND_HPP
#define KELZORTCLI_BOARD_CONFIG_COMMAND_HPP

#include "container_command.hpp"

class BoardConfigCommand : public ContainerCommand {
public:
    explicit BoardConfigCommand(CLI::App &parent_app);

    kelzo_status execute() override;
};

#endif
