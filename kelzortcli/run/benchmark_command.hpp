// The "benchmark" command: three runs of one model file (raw-stream frame rate, virtual-stream frame rate with
// power, hardware latency), a summary, and optionally a CSV row set.
#ifndef KELZORTCLI_BENCHMARK_COMMAND_HPP
#define KELZORTCLI_BENCHMARK_COMMAND_HPP

#include "command.hpp"
#include "run/run_params.hpp"

#include <string>

class BenchmarkCommand : public Command {
public:
    explicit BenchmarkCommand(CLI::App &parent_app);

    kelzo_status execute() override;

private:
    RunCommandParams params;
    bool no_power = false;
    std::string csv_output;
};

#endif
