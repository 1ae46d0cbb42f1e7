/*
 * Console helpers for the command-line tool: local time and second counts as text, erasing printed
 * lines with ANSI escapes, restoring terminal settings, and suffix tests.
 */
#include "cli_common.hpp"

#include "common/check.hpp"

#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <sstream>

#include <unistd.h>

kelzort::Expected<std::string> CliCommon::current_time_to_string()
{
    const std::time_t now = std::time(nullptr);
    CHECK(static_cast<std::time_t>(-1) != now, KELZO_INTERNAL_FAILURE, "std::time failed");
    std::tm local{};
    // localtime_r fills the local struct instead of shared static storage.
    CHECK(nullptr != localtime_r(&now, &local), KELZO_INTERNAL_FAILURE, "std::localtime failed");

    std::stringstream text;
    text << std::put_time(&local, "%c");
    return text.str();
}

std::string CliCommon::duration_to_string(int64_t seconds)
{
    const bool negative = seconds < 0;
    // Through unsigned, so the most negative count does not overflow.
    const uint64_t total = negative ? (0 - static_cast<uint64_t>(seconds)) : static_cast<uint64_t>(seconds);
    // For example, 3725 s gives 1 hour, 2 minutes and 5 s, printed as "01:02:05"; -61 prints
    // "-00:01:01".
    const uint64_t hours = total / 3600;
    const uint64_t minutes = (total - hours * 3600) / 60;
    const uint64_t rest = total - hours * 3600 - minutes * 60;

    std::stringstream text;
    if (negative) {
        text << "-";
    }
    text << std::setfill('0') << std::setw(2) << hours << ":" << std::setw(2) << minutes << ":" << std::setw(2) << rest;
    return text.str();
}

void CliCommon::clear_lines(size_t n)
{
    for (size_t i = 0; i < n; i++) {
        // \033[F moves to the start of the line above, \033[2K erases that line, and \r returns to
        // column 0.
        std::cout << "\033[F"
                  << "\033[2K\r";
    }
}

ConsoleModeGuard::ConsoleModeGuard() : m_is_terminal(false), m_original_mode{}
{
    // Settings are restored only if both isatty and tcgetattr succeed, so a failed read never
    // writes back the zeroed struct.
    m_is_terminal = (1 == isatty(STDOUT_FILENO)) && (0 == tcgetattr(STDOUT_FILENO, &m_original_mode));
}

ConsoleModeGuard::~ConsoleModeGuard()
{
    if (m_is_terminal) {
        (void)tcsetattr(STDOUT_FILENO, TCSANOW, &m_original_mode);
    }
}

bool ends_with(const std::string &text, const std::string &suffix)
{
    // The size check comes first, so the subtraction cannot wrap.
    return (text.size() >= suffix.size()) && (0 == text.compare(text.size() - suffix.size(), suffix.size(), suffix));
}
