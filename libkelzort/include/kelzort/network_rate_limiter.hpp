// UDP rate limits of the host's network interfaces.
#ifndef KELZORT_NETWORK_RATE_LIMITER_HPP
#define KELZORT_NETWORK_RATE_LIMITER_HPP

#include "kelzort/export.h"
#include "kelzort/expected.hpp"
#include "kelzort/status.h"

#include <cstdint>
#include <string>

namespace kelzort {

// The simulated runtime keeps the limits in "rate_limits.json" in its state folder (KELZORT_SIM_STATE_DIR, else
// $XDG_STATE_HOME/kelzort-sim, else ~/.local/state/kelzort-sim): {"<interface ip>": {"<port>": <rate>}}. Nothing is run and no text reaches a shell.
// KELZORT_SIM_RATE_LIMIT_FAIL=<status> makes the three operations fail with that status (for tests).
class KELZORT_API NetworkUdpRateCalculator {
public:
    virtual ~NetworkUdpRateCalculator() = default;

    // interface_ip: the IPv4 address of a local interface (dotted decimal).
    static kelzo_status set_rate_limit(const std::string &interface_ip, uint16_t port, uint32_t rate_bytes_per_sec);
    static kelzo_status reset_rate_limit(const std::string &interface_ip, uint16_t port);
    // The name of the local interface that holds the address; 61 when none does.
    static Expected<std::string> get_interface_name(const std::string &interface_ip);
};

} // namespace kelzort

#endif
