// The "parse-qim" command; this build carries only its name and description.
#ifndef KELZORTCLI_PARSE_QIM_COMMAND_HPP
#define KELZORTCLI_PARSE_QIM_COMMAND_HPP

#include "command.hpp"

class ParseQimCommand : public Command {
public:
    explicit ParseQimCommand(CLI::App &parent_app);

    kelzo_status execute() override;
};

#endif
