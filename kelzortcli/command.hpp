// Base of every command of the console program: one CLI11 subcommand and the work it does.
#ifndef KELZORTCLI_COMMAND_HPP
#define KELZORTCLI_COMMAND_HPP

#include "kelzort/status.h"

// Declared only: the files that declare options include CLI11 themselves, so the engines and printers that
// reach a command class do not compile it.
namespace CLI {
class App;
}

class Command {
public:
    // The application of this command's own subcommand; the CLI11 tree owns it.
    explicit Command(CLI::App *app_) : app(app_) {}
    virtual ~Command() = default;
    Command(const Command &) = delete;
    Command &operator=(const Command &) = delete;

    virtual kelzo_status execute() = 0;

    CLI::App *get_app() const { return app; }

protected:
    CLI::App *app;
};

#endif
