// UDP rate limits of the host's network interfaces.
#ifndef KELZORT_NETWORK_RATE_LIMITER_HPP
#define KELZORT_NETWORK_RATE_LIMITER_HPP

#include "kelzort/expected.hpp"
#include "kelzort/export.h"
#include "kelzort/status.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kelzort {

class ConfiguredNetworkGroup;
class InputStream;
class Qim;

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

    // Rates of the input streams of a network group ("" for a model's only group; an unknown name gives 61).
    // Each input needs its frame size times `fps` bytes per second; when together they need more than
    // `max_supported_rate_bytes`, every rate is scaled down by the same factor (rounded down).
    static Expected<NetworkUdpRateCalculator> create(ConfiguredNetworkGroup &net_group);
    static Expected<NetworkUdpRateCalculator> create(Qim *qim, const std::string &network_group_name = "");
    // Keyed by input stream name.
    Expected<std::map<std::string, uint32_t>> calculate_inputs_bandwith(uint32_t fps,
                                                                        uint32_t max_supported_rate_bytes);
    // Keyed by the device port of each given stream: 32401 plus its stream index (the simulated Ethernet layout).
    // The streams must be inputs of the group (else 61).
    Expected<std::map<uint16_t, uint32_t>> get_udp_ports_rates_dict(
        std::vector<std::reference_wrapper<InputStream>> &udp_input_streams, uint32_t fps,
        uint32_t max_supported_rate_bytes);

private:
    explicit NetworkUdpRateCalculator(std::map<std::string, uint32_t> input_frame_sizes)
        : m_input_frame_sizes(std::move(input_frame_sizes))
    {}

    std::map<std::string, uint32_t> m_input_frame_sizes;
};

} // namespace kelzort

#endif
