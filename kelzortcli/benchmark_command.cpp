/*
 * Registers the "benchmark" subcommand; execute returns command_not_available's status for it.
 */
#include "benchmark_command.hpp"

#include "not_available.hpp"

BenchmarkCommand::BenchmarkCommand(CLI::App &parent_app) : Command(parent_app.add_subcommand("benchmark", "Measure basic performance on compiled network"))
{}

kelzo_status BenchmarkCommand::execute()
{
    return command_not_available("benchmark");
}
