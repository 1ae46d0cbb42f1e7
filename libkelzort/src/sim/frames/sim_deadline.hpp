// Deadlines of the runtime's timed waits.
#ifndef KELZORT_SIM_DEADLINE_HPP
#define KELZORT_SIM_DEADLINE_HPP

#include <chrono>

namespace kelzort {
namespace sim {

// A timeout longer than this never ends; it is also the longest time the runtime adds to a point of its clock,
// whose nanoseconds a longer timeout (timedelta.max from Python among them) would overflow.
constexpr std::chrono::milliseconds NO_END = std::chrono::hours(24 * 365);

// Now plus the timeout; a timeout beyond NO_END (UINT32_MAX ms among them) never ends, a negative one is over at once.
inline std::chrono::steady_clock::time_point deadline_after(std::chrono::milliseconds timeout)
{
    if (timeout > NO_END) {
        return std::chrono::steady_clock::time_point::max();
    }
    const auto now = std::chrono::steady_clock::now();
    return (timeout < std::chrono::milliseconds(0)) ? now : now + timeout;
}

} // namespace sim
} // namespace kelzort

#endif
