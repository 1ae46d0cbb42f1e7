// The native object behind a Python VDevice: the runtime virtual device and the groups it configured.
#ifndef PYKELZORT_VDEVICE_WRAPPER_HPP
#define PYKELZORT_VDEVICE_WRAPPER_HPP

#include "configured_network_group_wrapper.hpp"
#include "device_life.hpp"

#include "kelzort/vdevice.hpp"

#include <memory>
#include <vector>

namespace kelzort {

class VDeviceWrapper final {
public:
    explicit VDeviceWrapper(const kelzo_vdevice_params_t &params);
    ~VDeviceWrapper() { release(); }
    VDeviceWrapper(const VDeviceWrapper &) = delete;
    VDeviceWrapper &operator=(const VDeviceWrapper &) = delete;

    // The runtime virtual device; KelzoRTStatusException "8" after release (in a forked child, from the start).
    VDevice &vdevice() const;
    bool multi_process_service() const { return m_multi_process_service; }
    std::vector<ConfiguredNetworkGroupWrapperPtr> &network_groups() { return m_network_groups; }
    const DeviceLifePtr &life() const { return m_life; }

    // Ends everything made from its groups (once calls in progress are over), then drops the groups, then the
    // virtual device (which takes its groups with it). Again: nothing.
    void release()
    {
        auto vdevice = std::move(m_vdevice);
        m_life->release();
        m_network_groups.clear();
        vdevice.reset();
    }

private:
    std::unique_ptr<VDevice> m_vdevice;
    const DeviceLifePtr m_life = std::make_shared<DeviceLife>();
    std::vector<ConfiguredNetworkGroupWrapperPtr> m_network_groups;
    bool m_multi_process_service;
};

} // namespace kelzort

#endif
