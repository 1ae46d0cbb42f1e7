// Runs a CLI11 parse the way the program does and reports the exit code and message.
#ifndef KELZORT_TESTS_CLI_PARSE_HELPERS_HPP
#define KELZORT_TESTS_CLI_PARSE_HELPERS_HPP

#include "cli_extensions.hpp"

#include <sstream>
#include <string>
#include <vector>

struct ParseOutcome {
    int exit_code;
    std::string message;
    std::string out; // what exit_with_completion wrote on standard output
};

inline ParseOutcome parse_args(CLI::App &app, const std::vector<std::string> &args)
{
    std::vector<const char *> argv{"prog"};
    for (const auto &arg : args) {
        argv.push_back(arg.c_str());
    }
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
        return {0, "", ""};
    } catch (const CLI::ParseError &e) {
        std::ostringstream out;
        std::ostringstream err;
        const int code = exit_with_completion(app, e, out, err);
        return {code, e.what(), out.str()};
    }
}

#endif
