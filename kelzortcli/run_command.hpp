// The "run" command; this build carries only its name and description.
#ifndef KELZORTCLI_RUN_COMMAND_HPP
#define KELZORTCLI_RUN_COMMAND_HPP

#include "command.hpp"

class RunCommand : public Command {
public:
    explicit RunCommand(CLI::App &parent_app);

    kelzo_status execute() override;
};

#endif
