// The top container: the program's version flag and its fourteen top-level commands.
#ifndef KELZORTCLI_KELZORTCLI_HPP
#define KELZORTCLI_KELZORTCLI_HPP

#include "container_command.hpp"

class KelzoRTCLI : public ContainerCommand {
public:
    explicit KelzoRTCLI(CLI::App &top_app);

    // Parses the command line and runs the chosen command; returns the process exit code.
    int parse_and_execute(int argc, char **argv);
};

#endif
