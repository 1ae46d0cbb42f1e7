// Configuration of one network group, keyed by stream and network name.
#ifndef KELZORT_CONFIGURE_PARAMS_HPP
#define KELZORT_CONFIGURE_PARAMS_HPP

#include "kelzort/configure_types.h"
#include "kelzort/stream_types.h"
#include "kelzort/vstream_types.h"

#include <cstdint>
#include <map>
#include <string>

namespace kelzort {

struct ConfigureNetworkParams {
    uint16_t batch_size = 0;
    kelzo_power_mode_t power_mode = KELZO_POWER_MODE_PERFORMANCE;
    kelzo_latency_measurement_flags_t latency = KELZO_LATENCY_NONE;
    std::map<std::string, kelzo_stream_parameters_t> stream_params_by_name;
    std::map<std::string, kelzo_network_parameters_t> network_params_by_name;
};

} // namespace kelzort

#endif
