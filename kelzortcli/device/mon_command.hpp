// The "monitor" command: the place of a network monitor, which this platform does not offer.
#ifndef KELZORTCLI_MON_COMMAND_HPP
#define KELZORTCLI_MON_COMMAND_HPP

#include "command.hpp"

namespace kelzort {

class MonCommand : public Command {
public:
    explicit MonCommand(CLI::App &parent_app);

    // Logs that the monitor is not supported on the platform it runs on; 7.
    kelzo_status execute() override;
};

} // namespace kelzort

#endif
