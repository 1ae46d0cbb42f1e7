// Console texts shared by the commands: current time, durations, clearing lines, console mode, suffixes.
#ifndef KELZORTCLI_CLI_COMMON_HPP
#define KELZORTCLI_CLI_COMMON_HPP

#include "kelzort/expected.hpp"

#include <cstdint>
#include <string>

#include <termios.h>

class CliCommon final {
public:
    CliCommon() = delete;

    // Local time in the "%c" form of the classic locale; status 8 when the clock cannot be read.
    static kelzort::Expected<std::string> current_time_to_string();
    // [-]HH:MM:SS; hours are not limited to two digits.
    static std::string duration_to_string(int64_t seconds);
    // Erases the n lines above the cursor, moving the cursor up.
    static void clear_lines(size_t n);
};

// True when text ends with suffix, byte for byte (an empty suffix always matches).
bool ends_with(const std::string &text, const std::string &suffix);

// The model files' suffix, by which a folder's model files are found.
constexpr const char *QIM_SUFFIX = ".qim";

// Keeps the terminal settings of standard output as found and puts them back on destruction, so a
// drawing that changes them leaves the terminal as it was. Does nothing when standard output is not a terminal.
class ConsoleModeGuard final {
public:
    ConsoleModeGuard();
    ConsoleModeGuard(const ConsoleModeGuard &) = delete;
    ConsoleModeGuard &operator=(const ConsoleModeGuard &) = delete;
    ~ConsoleModeGuard();

private:
    bool m_is_terminal;
    struct termios m_original_mode;
};

#endif
