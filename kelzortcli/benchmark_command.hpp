// The "benchmark" command; this build carries only its name and description.
#ifndef KELZORTCLI_BENCHMARK_COMMAND_HPP
#define KELZORTCLI_BENCHMARK_COMMAND_HPP

#include "command.hpp"

class BenchmarkCommand : public Command {
public:
    explicit BenchmarkCommand(CLI::App &parent_app);

    kelzo_status execute() override;
};

#endif
