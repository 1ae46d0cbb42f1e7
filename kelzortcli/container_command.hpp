// A command that only groups subcommands and runs the one that was parsed.
#ifndef KELZORTCLI_CONTAINER_COMMAND_HPP
#define KELZORTCLI_CONTAINER_COMMAND_HPP

#include "command.hpp"

#include <CLI/CLI.hpp>

#include <memory>
#include <vector>

class ContainerCommand : public Command {
public:
    // Makes the application require exactly one subcommand.
    explicit ContainerCommand(CLI::App *app);

    kelzo_status execute() override;

    // Hidden commands go into their own nameless option group: they parse and run, but help leaves them out.
    template <typename T>
    T *add_command(bool hidden = false)
    {
        CLI::App *parent = hidden ? app->add_option_group("", "") : app;
        auto command = std::make_shared<T>(*parent);
        subcommands.push_back(command);
        return command.get();
    }

protected:
    std::vector<std::shared_ptr<Command>> subcommands;
};

#endif
