// The "run" command: its options and their checks; the work is the run flow's.
#ifndef KELZORTCLI_RUN_COMMAND_HPP
#define KELZORTCLI_RUN_COMMAND_HPP

#include "command.hpp"
#include "run/run_params.hpp"

void add_run_command_params(CLI::App *run_subcommand, RunCommandParams &params);

class RunCommand : public Command {
public:
    explicit RunCommand(CLI::App &parent_app);

    kelzo_status execute() override;

private:
    RunCommandParams m_params;
};

#endif
