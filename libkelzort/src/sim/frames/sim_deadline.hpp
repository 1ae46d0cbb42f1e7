// Deadlines of the runtime's timed waits.
#ifndef KELZORT_SIM_DEADLINE_HPP
#define KELZORT_SIM_DEADLINE_HPP

#include <chrono>

namespace kelzort {
namespace sim {

// Now plus the timeout; a timeout of a year or more (UINT32_MAX ms among them) never ends.
inline std::chrono::steady_clock::time_point deadline_after(std::chrono::milliseconds timeout)
{
    if (timeout > std::chrono::hours(24 * 365)) {
        return std::chrono::steady_clock::time_point::max();
    }
    return std::chrono::steady_clock::now() + timeout;
}

} // namespace sim
} // namespace kelzort

#endif
