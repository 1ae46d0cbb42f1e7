// The native object behind a Python Device: one opened runtime device, owned alone, and the groups configured on it.
#ifndef PYKELZORT_DEVICE_WRAPPER_HPP
#define PYKELZORT_DEVICE_WRAPPER_HPP

#include "configured_network_group_wrapper.hpp"
#include "device_life.hpp"
#include "object_gone.hpp"

#include "kelzort/device.hpp"

#include <memory>
#include <utility>
#include <vector>

namespace kelzort {

class DeviceWrapper final {
public:
    explicit DeviceWrapper(std::unique_ptr<Device> device)
        : m_device(std::move(device)), m_life(std::make_shared<DeviceLife>())
    {}
    ~DeviceWrapper() { release(); }
    DeviceWrapper(DeviceWrapper &&) = default;
    DeviceWrapper &operator=(DeviceWrapper &&) = default;
    DeviceWrapper(const DeviceWrapper &) = delete;
    DeviceWrapper &operator=(const DeviceWrapper &) = delete;

    // The open device; KelzoRTStatusException "8" once released (in a forked child, from the start).
    Device &device() const
    {
        if (!m_device || m_life->released()) {
            raise_object_gone();
        }
        return *m_device;
    }

    bool is_valid() const { return static_cast<bool>(m_device); }

    // Ends everything made from its groups (once calls in progress are over), then destroys the runtime device,
    // which takes its groups and registered callbacks with it; the group wrappers stay and raise status 8 from
    // then on. Again: nothing.
    void release()
    {
        auto device = std::move(m_device);
        if (m_life) {
            m_life->release();
        }
    }

    // Every group configure produced here, in order; never shortened.
    std::vector<ConfiguredNetworkGroupWrapperPtr> &network_groups() { return m_network_groups; }
    const DeviceLifePtr &life() const { return m_life; }

private:
    // Destroyed in reverse order: the group wrappers first, then the device.
    std::unique_ptr<Device> m_device;
    DeviceLifePtr m_life;
    std::vector<ConfiguredNetworkGroupWrapperPtr> m_network_groups;
};

} // namespace kelzort

#endif
