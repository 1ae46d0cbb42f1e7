// The "fw-control" children that this build does not carry yet: each parses under its own name and reports
// that it is not available.
#ifndef KELZORTCLI_FW_CONTROL_PLACEHOLDERS_HPP
#define KELZORTCLI_FW_CONTROL_PLACEHOLDERS_HPP

#include "command.hpp"

#include <string>

class FwControlPlaceholderCommand : public Command {
public:
    FwControlPlaceholderCommand(CLI::App &parent_app, const std::string &name, const std::string &description);

    kelzo_status execute() override;

private:
    std::string m_name;
};

class FwControlIdentifyCommand : public FwControlPlaceholderCommand {
public:
    explicit FwControlIdentifyCommand(CLI::App &parent_app);
};

class FwControlResetCommand : public FwControlPlaceholderCommand {
public:
    explicit FwControlResetCommand(CLI::App &parent_app);
};

class FwControlTestMemoriesCommand : public FwControlPlaceholderCommand {
public:
    explicit FwControlTestMemoriesCommand(CLI::App &parent_app);
};

class FwControlDebugCommand : public FwControlPlaceholderCommand {
public:
    explicit FwControlDebugCommand(CLI::App &parent_app);
};

#endif
