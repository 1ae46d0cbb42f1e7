// Command-line arguments the benchmark programs share.
#ifndef KELZORT_BENCH_ARGS_HPP
#define KELZORT_BENCH_ARGS_HPP

#include <cstdlib>

namespace bench {

// A whole positive number of seconds, the optional argument after the model file.
inline bool parse_seconds(const char *text, long &seconds)
{
    char *end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if ((end == text) || ('\0' != *end) || (parsed <= 0)) {
        return false;
    }
    seconds = parsed;
    return true;
}

} // namespace bench

#endif
