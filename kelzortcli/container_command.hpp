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
        // A new application copies its parent's group, and the command's own subcommands copy the command's: the
        // option group carries the listed name while the command is built, so that only the group stays unlisted.
        CLI::App *hidden_group = hidden ? app->add_option_group(app->get_group(), "") : nullptr;
        auto command = std::make_shared<T>(hidden ? *hidden_group : *app);
        if (hidden) {
            hidden_group->group("");
        }
        subcommands.push_back(command);
        return command.get();
    }

protected:
    std::vector<std::shared_ptr<Command>> subcommands;
};

#endif
