// The native object behind a Python Device: one opened runtime device, owned alone, and the groups configured on it.
#ifndef PYKELZORT_DEVICE_WRAPPER_HPP
#define PYKELZORT_DEVICE_WRAPPER_HPP

#include "configured_network_group_wrapper.hpp"
#include "object_gone.hpp"

#include "kelzort/device.hpp"

#include <memory>
#include <utility>
#include <vector>

namespace kelzort {

class DeviceWrapper final {
public:
    explicit DeviceWrapper(std::unique_ptr<Device> device) : m_device(std::move(device)) {}
    DeviceWrapper(DeviceWrapper &&) = default;
    DeviceWrapper &operator=(DeviceWrapper &&) = default;
    DeviceWrapper(const DeviceWrapper &) = delete;
    DeviceWrapper &operator=(const DeviceWrapper &) = delete;

    // The open device; KelzoRTStatusException "8" once released.
    Device &device() const
    {
        if (!m_device) {
            raise_object_gone();
        }
        return *m_device;
    }

    bool is_valid() const { return static_cast<bool>(m_device); }

    // Destroys the runtime device, which takes its groups and registered callbacks with it; the group wrappers
    // stay and raise status 8 from then on. Again: nothing.
    void release() { m_device.reset(); }

    // Every group configure produced here, in order; never shortened.
    std::vector<ConfiguredNetworkGroupWrapperPtr> &network_groups() { return m_network_groups; }

private:
    // Destroyed in reverse order: the group wrappers first, then the device.
    std::unique_ptr<Device> m_device;
    std::vector<ConfiguredNetworkGroupWrapperPtr> m_network_groups;
};

} // namespace kelzort

#endif
