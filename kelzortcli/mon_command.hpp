// The "monitor" command; this build carries only its name and description.
#ifndef KELZORTCLI_MON_COMMAND_HPP
#define KELZORTCLI_MON_COMMAND_HPP

#include "command.hpp"

namespace kelzort {

class MonCommand : public Command {
public:
    explicit MonCommand(CLI::App &parent_app);

    kelzo_status execute() override;
};

} // namespace kelzort

#endif
