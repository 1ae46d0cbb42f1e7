// Which group is active on each simulated device of the process.
#include "sim/frames/sim_network_group.hpp"

#include <map>

namespace kelzort {
namespace sim {

struct DeviceActivation {
    const SimConfiguredNetworkGroup *active = nullptr;
};

namespace {

// Every device's activation, by device id, and the one mutex that guards them all: a virtual device takes all
// its devices at once, so no order between two mutexes can deadlock. Never destroyed: groups may deactivate
// during static destruction.
struct Activations {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<DeviceActivation>> by_device_id;
};

Activations &activations()
{
    static auto *instance = new Activations;
    return *instance;
}

} // namespace

ActivationSlot::ActivationSlot(const std::vector<std::string> &device_ids)
{
    auto &all = activations();
    std::lock_guard<std::mutex> lock(all.mutex);
    for (auto it = all.by_device_id.begin(); it != all.by_device_id.end();) {
        it = it->second.expired() ? all.by_device_id.erase(it) : std::next(it);
    }
    for (const auto &id : device_ids) {
        auto &weak = all.by_device_id[id];
        auto device = weak.lock();
        if (!device) {
            device = std::make_shared<DeviceActivation>();
            weak = device;
        }
        m_devices.push_back(std::move(device));
    }
}

kelzo_status ActivationSlot::activate(const SimConfiguredNetworkGroup *group)
{
    std::lock_guard<std::mutex> lock(activations().mutex);
    for (const auto &device : m_devices) {
        if (nullptr != device->active) {
            return KELZO_INVALID_OPERATION;
        }
    }
    for (const auto &device : m_devices) {
        device->active = group;
    }
    return KELZO_SUCCESS;
}

void ActivationSlot::deactivate(const SimConfiguredNetworkGroup *group)
{
    std::lock_guard<std::mutex> lock(activations().mutex);
    for (const auto &device : m_devices) {
        if (group == device->active) {
            device->active = nullptr;
        }
    }
}

} // namespace sim
} // namespace kelzort
