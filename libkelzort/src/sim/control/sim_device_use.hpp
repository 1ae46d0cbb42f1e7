// Who uses a simulated device for inference. A process becomes the device's user when it configures network
// groups on it and stays its user until it releases the device (destroys every device and virtual device
// object that configured it): it holds the lock file ".user" of the device's state folder for that long, and
// another process's configure meanwhile gets KELZO_DEVICE_IN_USE. The device and virtual-device objects of one
// process share its use. Control and measurement operations never ask for it.
#ifndef KELZORT_SIM_DEVICE_USE_HPP
#define KELZORT_SIM_DEVICE_USE_HPP

#include "kelzort/expected.hpp"

#include <string>

namespace kelzort {
namespace sim {

// One object's share of its process's use of a device; the process stays the user while any share lives.
class DeviceUse final {
public:
    // Becomes the device's user, or joins this process's use of it; KELZO_DEVICE_IN_USE when another process
    // uses it.
    static Expected<DeviceUse> claim(const std::string &device_id);

    DeviceUse() = default; // holds nothing
    DeviceUse(DeviceUse &&other) noexcept;
    DeviceUse &operator=(DeviceUse &&other) noexcept;
    DeviceUse(const DeviceUse &) = delete;
    DeviceUse &operator=(const DeviceUse &) = delete;
    ~DeviceUse();

    bool holds() const { return !m_lock_path.empty(); }

private:
    explicit DeviceUse(std::string lock_path) : m_lock_path(std::move(lock_path)) {}
    void release();

    std::string m_lock_path;
};

} // namespace sim
} // namespace kelzort

#endif
