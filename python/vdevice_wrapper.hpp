// The native object behind a Python VDevice: the runtime virtual device and the groups it configured.
#ifndef PYKELZORT_VDEVICE_WRAPPER_HPP
#define PYKELZORT_VDEVICE_WRAPPER_HPP

#include "configured_network_group_wrapper.hpp"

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

    // The runtime virtual device; KelzoRTStatusException "8" after release.
    VDevice &vdevice() const;
    bool multi_process_service() const { return m_multi_process_service; }
    std::vector<ConfiguredNetworkGroupWrapperPtr> &network_groups() { return m_network_groups; }

    // The groups first, then the virtual device (which takes its groups with it). Again: nothing.
    void release()
    {
        m_network_groups.clear();
        m_vdevice.reset();
    }

private:
    std::unique_ptr<VDevice> m_vdevice;
    std::vector<ConfiguredNetworkGroupWrapperPtr> m_network_groups;
    bool m_multi_process_service;
};

} // namespace kelzort

#endif
