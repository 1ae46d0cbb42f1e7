// The "scan" command; this build carries only its name and description.
#ifndef KELZORTCLI_SCAN_COMMAND_HPP
#define KELZORTCLI_SCAN_COMMAND_HPP

#include "command.hpp"

class ScanSubcommand : public Command {
public:
    explicit ScanSubcommand(CLI::App &parent_app);

    kelzo_status execute() override;
};

#endif
