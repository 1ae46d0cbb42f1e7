// ConfigureParams: the runtime's configuration record. Python may hold views of the entries of its two maps; a
// map that is replaced while such views exist is kept, as long as they exist, by what they keep alive.
#ifndef PYKELZORT_CONFIGURE_PARAMS_WRAPPER_HPP
#define PYKELZORT_CONFIGURE_PARAMS_WRAPPER_HPP

#include "kelzort/configure_params.hpp"

#include <memory>

namespace kelzort {

// What the views of one map keep alive (configure_params_types.cpp).
struct MapViews;

struct ConfigureParamsWrapper : ConfigureNetworkParams {
    using StreamMap = decltype(ConfigureNetworkParams::stream_params_by_name);
    using NetworkMap = decltype(ConfigureNetworkParams::network_params_by_name);

    ConfigureParamsWrapper() = default;
    explicit ConfigureParamsWrapper(const ConfigureNetworkParams &params) : ConfigureNetworkParams(params) {}
    // A copy has views of its own, none yet.
    ConfigureParamsWrapper(const ConfigureParamsWrapper &other) : ConfigureNetworkParams(other) {}
    ConfigureParamsWrapper &operator=(const ConfigureParamsWrapper &other)
    {
        if (this != &other) {
            replace_stream_params(StreamMap(other.stream_params_by_name));
            replace_network_params(NetworkMap(other.network_params_by_name));
            batch_size = other.batch_size;
            power_mode = other.power_mode;
            latency = other.latency;
        }
        return *this;
    }

    // Replace a map; a replaced map with views goes to them, one without is freed.
    void replace_stream_params(StreamMap &&map);
    void replace_network_params(NetworkMap &&map);

    std::weak_ptr<MapViews> stream_views;
    std::weak_ptr<MapViews> network_views;
};

} // namespace kelzort

#endif
