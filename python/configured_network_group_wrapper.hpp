// The native object behind a Python ConfiguredNetworkGroup, and what configure of VDevice and Device share.
#ifndef PYKELZORT_CONFIGURED_NETWORK_GROUP_WRAPPER_HPP
#define PYKELZORT_CONFIGURED_NETWORK_GROUP_WRAPPER_HPP

#include "configure_params_wrapper.hpp"
#include "device_life.hpp"

#include "kelzort/network_group.hpp"

#include <pybind11/pybind11.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelzort {

// Observes a group that its device owns, or holds an unpickled one until its device is released (for ever when
// its device is unknown). Either way the group ends for Python with its device's release.
class ConfiguredNetworkGroupWrapper final {
public:
    // A group its device owns: observed, never kept alive.
    ConfiguredNetworkGroupWrapper(const std::shared_ptr<ConfiguredNetworkGroup> &group, DeviceLifePtr life)
        : m_weak(group), m_life(std::move(life))
    {}
    // An unpickled group, held.
    static std::shared_ptr<ConfiguredNetworkGroupWrapper> unpickled(std::shared_ptr<ConfiguredNetworkGroup> group,
                                                                    DeviceLifePtr life);
    // No group: every call raises "8", as for a group its owner let go.
    ConfiguredNetworkGroupWrapper() = default;

    // The group, held for the span of a call; KelzoRTStatusException "8" once its device was released.
    std::shared_ptr<ConfiguredNetworkGroup> group() const;
    // The group for a call that lets the interpreter lock go: its device's release waits for the call.
    Held<ConfiguredNetworkGroup>::Lease lease() const;
    // The life of its device, which objects made from the group share; null for a group of no known device.
    const DeviceLifePtr &life() const { return m_life; }

private:
    // Members go in reverse order: the life, the strong reference, then the weak one.
    std::weak_ptr<ConfiguredNetworkGroup> m_weak;
    std::shared_ptr<Held<ConfiguredNetworkGroup>> m_strong;
    DeviceLifePtr m_life;
};

using ConfiguredNetworkGroupWrapperPtr = std::shared_ptr<ConfiguredNetworkGroupWrapper>;

// The configure dict as Python gives it (keyed by network-group name) and as the runtime takes it.
using ConfigureParamsDict = std::map<std::string, ConfigureParamsWrapper>;
NetworkGroupsParamsMap to_network_groups_params(const ConfigureParamsDict &params);

// Registers each configured group with its owner (`add_ref`, in order; a failing status raises) and with the
// owner's `life`, wraps it without keeping it alive, appends the wrapper to the owner's `group_list` and returns
// the Python list of groups.
pybind11::list wrap_configured_groups(
    const ConfiguredNetworkGroupVector &groups,
    const std::function<kelzo_status(std::shared_ptr<ConfiguredNetworkGroup>)> &add_ref, const DeviceLifePtr &life,
    std::vector<ConfiguredNetworkGroupWrapperPtr> &group_list);

} // namespace kelzort

#endif
