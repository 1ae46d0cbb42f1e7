// ConfigureParams: the runtime's configuration record plus the maps it replaced, kept so that parameter objects
// read from an earlier map never refer to freed entries.
#ifndef PYKELZORT_CONFIGURE_PARAMS_WRAPPER_HPP
#define PYKELZORT_CONFIGURE_PARAMS_WRAPPER_HPP

#include "kelzort/configure_params.hpp"

#include <memory>
#include <vector>

namespace kelzort {

struct ConfigureParamsWrapper : ConfigureNetworkParams {
    ConfigureParamsWrapper() = default;
    explicit ConfigureParamsWrapper(const ConfigureNetworkParams &params) : ConfigureNetworkParams(params) {}
    ConfigureParamsWrapper(const ConfigureParamsWrapper &other) : ConfigureNetworkParams(other) {}
    ConfigureParamsWrapper &operator=(const ConfigureParamsWrapper &other)
    {
        ConfigureNetworkParams::operator=(other);
        return *this;
    }

    template <typename Map>
    void replace(Map &member, Map &&replacement)
    {
        auto retired = std::make_shared<Map>(std::move(member));
        retired_maps.push_back(retired);
        member = std::move(replacement);
    }

    // Moving a map keeps its nodes where they are, so earlier views stay valid.
    std::vector<std::shared_ptr<void>> retired_maps;
};

} // namespace kelzort

#endif
