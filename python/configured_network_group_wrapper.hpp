// The native object behind a Python ConfiguredNetworkGroup, and what configure of VDevice and Device share.
#ifndef PYKELZORT_CONFIGURED_NETWORK_GROUP_WRAPPER_HPP
#define PYKELZORT_CONFIGURED_NETWORK_GROUP_WRAPPER_HPP

#include "configure_params_wrapper.hpp"

#include "kelzort/network_group.hpp"

#include <pybind11/pybind11.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelzort {

// Observes a group that its device owns (keep-strong off), or owns an unpickled one (keep-strong on).
class ConfiguredNetworkGroupWrapper final {
public:
    ConfiguredNetworkGroupWrapper(std::shared_ptr<ConfiguredNetworkGroup> group, bool keep_strong)
        : m_weak(group), m_strong(keep_strong ? std::move(group) : nullptr)
    {}
    // No group: every call raises "8", as for a group its owner let go.
    ConfiguredNetworkGroupWrapper() = default;

    // The group, held for the span of a call; KelzoRTStatusException "8" once its owner let it go.
    std::shared_ptr<ConfiguredNetworkGroup> group() const;

private:
    // Members go in reverse order: the strong reference first, then the weak one.
    std::weak_ptr<ConfiguredNetworkGroup> m_weak;
    std::shared_ptr<ConfiguredNetworkGroup> m_strong;
};

using ConfiguredNetworkGroupWrapperPtr = std::shared_ptr<ConfiguredNetworkGroupWrapper>;

// The configure dict as Python gives it (keyed by network-group name) and as the runtime takes it.
using ConfigureParamsDict = std::map<std::string, ConfigureParamsWrapper>;
NetworkGroupsParamsMap to_network_groups_params(const ConfigureParamsDict &params);

// Registers each configured group with its owner (`add_ref`, in order; a failing status raises), wraps it without
// keeping it alive, appends the wrapper to the owner's `group_list` and returns the Python list of groups.
pybind11::list wrap_configured_groups(
    const ConfiguredNetworkGroupVector &groups,
    const std::function<kelzo_status(std::shared_ptr<ConfiguredNetworkGroup>)> &add_ref,
    std::vector<ConfiguredNetworkGroupWrapperPtr> &group_list);

} // namespace kelzort

#endif
