// The "run2" command: several models at once on one virtual device; its options are the Run2 application's.
#ifndef KELZORTCLI_RUN2_COMMAND_HPP
#define KELZORTCLI_RUN2_COMMAND_HPP

#include "command.hpp"

#include <memory>

class Run2;

class Run2Command : public Command {
public:
    explicit Run2Command(CLI::App &parent_app);

    kelzo_status execute() override;

private:
    explicit Run2Command(std::shared_ptr<Run2> run2_app, CLI::App &parent_app);

    // Also held by the parent application's list of sub-commands.
    std::shared_ptr<Run2> m_run2_app;
};

#endif
