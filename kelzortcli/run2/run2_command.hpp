// The "run2" command; this build carries only its name and description.
#ifndef KELZORTCLI_RUN2_COMMAND_HPP
#define KELZORTCLI_RUN2_COMMAND_HPP

#include "command.hpp"

class Run2Command : public Command {
public:
    explicit Run2Command(CLI::App &parent_app);

    kelzo_status execute() override;
};

#endif
