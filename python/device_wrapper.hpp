// The native object behind a Python Device: one opened runtime device, owned alone.
#ifndef PYKELZORT_DEVICE_WRAPPER_HPP
#define PYKELZORT_DEVICE_WRAPPER_HPP

#include "exceptions.hpp"

#include "kelzort/device.hpp"

#include <memory>
#include <utility>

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
            throw_on_failed_status(KELZO_INTERNAL_FAILURE);
        }
        return *m_device;
    }

    bool is_valid() const { return static_cast<bool>(m_device); }

    // Destroys the runtime device (with the callbacks still registered on it); again: nothing.
    void release() { m_device.reset(); }

private:
    std::unique_ptr<Device> m_device;
};

} // namespace kelzort

#endif
