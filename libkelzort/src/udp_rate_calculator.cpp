// The UDP input rates that a network group needs at a frame rate, within a total the link supports.
#include "kelzort/network_group.hpp"
#include "kelzort/network_rate_limiter.hpp"
#include "kelzort/qim.hpp"

#include <cstring>
#include <limits>

namespace kelzort {

namespace {
// Port of the input with stream index 0; each input's port is this plus its index, so index 2
// gives 32403.
constexpr uint16_t FIRST_DEVICE_PORT = 32401;

// Each input needs frame size × fps bytes per second. When the sum exceeds the limit, every rate
// is multiplied by limit/total and rounded down, so the sum stays within the limit: sizes 1000 and
// 3000 at 10 fps need 10000 and 30000, and a limit of 20000 turns them into 5000 and 15000. A zero
// total never scales.
std::map<std::string, uint32_t> scaled_rates(const std::map<std::string, uint32_t> &frame_sizes, uint32_t fps,
                                             uint32_t max_supported_rate_bytes)
{
    std::map<std::string, uint64_t> needed;
    uint64_t total = 0;
    for (const auto &entry : frame_sizes) {
        needed[entry.first] = static_cast<uint64_t>(entry.second) * fps;
        total += needed[entry.first];
    }
    std::map<std::string, uint32_t> rates;
    for (const auto &entry : needed) {
        uint64_t rate = entry.second;
        if (total > max_supported_rate_bytes) {
            // 128-bit product: frame sizes up to 1 GiB times any fps times any limit cannot overflow it.
            rate = static_cast<uint64_t>(static_cast<unsigned __int128>(rate) * max_supported_rate_bytes / total);
        }
        rates[entry.first] = static_cast<uint32_t>(std::min<uint64_t>(rate, std::numeric_limits<uint32_t>::max()));
    }
    return rates;
}
} // namespace

Expected<NetworkUdpRateCalculator> NetworkUdpRateCalculator::create(ConfiguredNetworkGroup &net_group)
{
    std::map<std::string, uint32_t> frame_sizes;
    for (const auto &stream : net_group.get_input_streams()) {
        // Keyed by stream name, so the map holds one size per distinct name.
        frame_sizes[stream.get().name()] = static_cast<uint32_t>(stream.get().get_frame_size());
    }
    return NetworkUdpRateCalculator(std::move(frame_sizes));
}

Expected<NetworkUdpRateCalculator> NetworkUdpRateCalculator::create(Qim *qim, const std::string &network_group_name)
{
    if (nullptr == qim) {
        return KELZO_INVALID_ARGUMENT;
    }
    auto infos = qim->get_input_stream_infos(network_group_name);
    if (!infos) {
        return infos.status();
    }
    std::map<std::string, uint32_t> frame_sizes;
    for (const auto &info : *infos) {
        // info.name need not be terminated, so its length is bounded by the array size.
        frame_sizes[std::string(info.name, strnlen(info.name, sizeof(info.name)))] = info.hw_frame_size;
    }
    return NetworkUdpRateCalculator(std::move(frame_sizes));
}

Expected<std::map<std::string, uint32_t>> NetworkUdpRateCalculator::calculate_inputs_bandwith(
    uint32_t fps, uint32_t max_supported_rate_bytes)
{
    return scaled_rates(m_input_frame_sizes, fps, max_supported_rate_bytes);
}

// Scales only over the listed streams, so they alone share the limit; a stream whose name is
// unknown to the calculator fails the call with KELZO_NOT_FOUND.
Expected<std::map<uint16_t, uint32_t>> NetworkUdpRateCalculator::get_udp_ports_rates_dict(
    std::vector<std::reference_wrapper<InputStream>> &udp_input_streams, uint32_t fps,
    uint32_t max_supported_rate_bytes)
{
    std::map<std::string, uint32_t> frame_sizes;
    std::map<std::string, uint16_t> ports;
    for (const auto &stream : udp_input_streams) {
        const auto found = m_input_frame_sizes.find(stream.get().name());
        if (found == m_input_frame_sizes.end()) {
            return KELZO_NOT_FOUND;
        }
        frame_sizes.insert(*found);
        ports[found->first] = static_cast<uint16_t>(FIRST_DEVICE_PORT + stream.get().get_info().index);
    }
    std::map<uint16_t, uint32_t> result;
    // Rates come out keyed by name and are re-keyed by the port found for that name.
    for (const auto &entry : scaled_rates(frame_sizes, fps, max_supported_rate_bytes)) {
        result[ports[entry.first]] = entry.second;
    }
    return result;
}

} // namespace kelzort
