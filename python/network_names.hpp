// The names of the networks of a group, from the runtime's network info records.
#ifndef PYKELZORT_NETWORK_NAMES_HPP
#define PYKELZORT_NETWORK_NAMES_HPP

#include "kelzort/inference_types.h"

#include <cstring>
#include <string>
#include <vector>

namespace kelzort {

inline std::vector<std::string> network_names(const std::vector<kelzo_network_info_t> &infos)
{
    std::vector<std::string> names;
    for (const auto &info : infos) {
        names.emplace_back(info.name, strnlen(info.name, sizeof(info.name)));
    }
    return names;
}

} // namespace kelzort

#endif
