// Virtual devices over simulated devices.
#include "kelzort/defaults.hpp"
#include "kelzort/vdevice.hpp"
#include "sim/control/sim_context_switch.hpp"
#include "sim/control/sim_device.hpp"
#include "sim/control/sim_device_use.hpp"
#include "sim/frames/sim_infer_model.hpp"
#include "sim/frames/sim_network_group.hpp"
#include "state/device_set.hpp"
#include "state/faults.hpp"
#include "state/journal.hpp"

#include <cstring>

namespace kelzort {
namespace sim {

namespace {
// Owns the physical devices, and builds one ActivationSlot shared by all of them. It also holds a
// VDeviceLink passed to every infer model, and a DeviceTurns only under round robin.
class SimVDevice final : public VDevice {
public:
    SimVDevice(std::vector<std::unique_ptr<Device>> devices, kelzo_scheduling_algorithm_e scheduling)
        : m_devices(std::move(devices)), m_scheduling(scheduling), m_link(std::make_shared<VDeviceLink>())
    {
        std::vector<std::string> ids;
        for (const auto &device : m_devices) {
            ids.emplace_back(device->get_device_id());
        }
        // The slot is built from every device's id, in the order the devices were given.
        m_slot = std::make_shared<ActivationSlot>(ids);
        if (KELZO_SCHEDULING_ALGORITHM_ROUND_ROBIN == m_scheduling) {
            // The scheduled groups share the device's time.
            m_turns = std::make_shared<DeviceTurns>();
        }
        // Infer models get m_link, so the link may outlive this object. The destructor clears this
        // pointer under the link's mutex before anything else is torn down.
        m_link->vdevice = this;
    }
    ~SimVDevice() override
    {
        {
            std::lock_guard<std::mutex> lock(m_link->mutex);
            m_link->vdevice = nullptr;
        }
        // Groups are released only after the link no longer points here.
        m_network_groups.clear();
    }

    Expected<ConfiguredNetworkGroupVector> configure(Qim &qim, const NetworkGroupsParamsMap &configure_params) override
    {
        const bool scheduled = KELZO_SCHEDULING_ALGORITHM_ROUND_ROBIN == m_scheduling;
        // Configuring makes this process the user of every physical device, or of none.
        std::vector<DeviceUse> uses;
        for (const auto &device : m_devices) {
            // Claims go in device order. A failure journals and returns that status, and any
            // claims already made go out of scope with the local vector.
            auto use = DeviceUse::claim(device->get_device_id());
            if (!use) {
                journal_configure(device->get_device_id(), configure_params, scheduled, use.status());
                return use.status();
            }
            uses.push_back(use.release());
        }
        // Every group is configured against the first device's description and default stream
        // interface.
        auto groups = configure_network_groups(qim, configure_params, first().description(), m_slot, scheduled,
                                               default_stream_interface(first().description()), m_turns);
        if (groups) {
            // Only the first successful configure keeps its claims. Claims from later configures
            // are dropped when this function returns.
            if (m_uses.empty()) {
                m_uses = std::move(uses);
            }
            // Each physical device now holds these groups.
            for (const auto &device : m_devices) {
                // A recording failure returns its status without adding these groups to
                // m_network_groups.
                const auto status =
                    static_cast<SimDevice &>(*device).record_configuration(qim.description(), group_names(*groups));
                if (KELZO_SUCCESS != status) {
                    return status;
                }
            }
            // Appended, so repeated configures accumulate their groups.
            m_network_groups.insert(m_network_groups.end(), groups->begin(), groups->end());
        }
        return groups;
    }

    Expected<std::vector<std::reference_wrapper<Device>>> get_physical_devices() const override
    {
        std::vector<std::reference_wrapper<Device>> devices;
        for (const auto &device : m_devices) {
            devices.emplace_back(*device);
        }
        return devices;
    }

    Expected<std::vector<std::string>> get_physical_devices_ids() const override
    {
        std::vector<std::string> ids;
        for (const auto &device : m_devices) {
            ids.emplace_back(device->get_device_id());
        }
        return ids;
    }

    Expected<kelzo_stream_interface_t> get_default_streams_interface() const override
    {
        // Delegated to the first device, as is create_configure_params below.
        return first().get_default_streams_interface();
    }

    Expected<NetworkGroupsParamsMap> create_configure_params(Qim &qim) const override
    {
        return first().create_configure_params(qim);
    }

    kelzo_scheduling_algorithm_e get_scheduling_algorithm() const override { return m_scheduling; }

    kelzo_status add_network_group_ref_count(std::shared_ptr<ConfiguredNetworkGroup> network_group) override
    {
        // A null group is rejected. The same group passed twice is simply held twice.
        if (!network_group) {
            return KELZO_INVALID_ARGUMENT;
        }
        m_network_groups.push_back(std::move(network_group));
        return KELZO_SUCCESS;
    }

    Expected<std::shared_ptr<InferModel>> create_infer_model(const std::string &qim_path,
                                                             const std::string &network_name) override
    {
        // Both overloads hand the same link to the infer model they make.
        return make_infer_model(m_link, Qim::create(qim_path), network_name);
    }

    Expected<std::shared_ptr<InferModel>> create_infer_model(const MemoryView qim_buffer,
                                                             const std::string &network_name) override
    {
        return make_infer_model(m_link, Qim::create(qim_buffer), network_name);
    }

private:
    // m_devices is never empty here: create rejects a count of zero and fails unless every
    // requested device is created.
    SimDevice &first() const { return static_cast<SimDevice &>(*m_devices.front()); }

    std::vector<std::unique_ptr<Device>> m_devices;
    const kelzo_scheduling_algorithm_e m_scheduling;
    std::shared_ptr<ActivationSlot> m_slot;
    ConfiguredNetworkGroupVector m_network_groups;
    std::shared_ptr<VDeviceLink> m_link;
    std::shared_ptr<DeviceTurns> m_turns; // null without a scheduler
    std::vector<DeviceUse> m_uses;        // of every physical device, from the first configure on
};

// Reads at most sizeof(id.id) bytes and stops at the first NUL, so an unterminated id still yields
// a bounded string.
std::string id_text(const kelzo_device_id_t &id) { return std::string(id.id, strnlen(id.id, sizeof(id.id))); }
} // namespace

} // namespace sim

// Validates the parameters, opens each device, and journals the outcome under "create_vdevice"
// together with the arguments.
Expected<std::unique_ptr<VDevice>> VDevice::create(const kelzo_vdevice_params_t &params)
{
    nlohmann::ordered_json args = {{"device_count", params.device_count},
                                   {"scheduling_algorithm", static_cast<int>(params.scheduling_algorithm)},
                                   {"multi_process_service", 0 != params.multi_process_service}};
    // args is captured by reference, so failures after device_ids is added journal the ids as
    // well.
    auto fail = [&](kelzo_status status) -> Expected<std::unique_ptr<VDevice>> {
        sim::journal("", "create_vdevice", args, status);
        return status;
    };
    // Only NONE and ROUND_ROBIN are accepted.
    if ((KELZO_SCHEDULING_ALGORITHM_NONE != params.scheduling_algorithm) &&
        (KELZO_SCHEDULING_ALGORITHM_ROUND_ROBIN != params.scheduling_algorithm)) {
        return fail(KELZO_INVALID_ARGUMENT);
    }
    if (params.multi_process_service) {
        return fail(KELZO_NOT_SUPPORTED);
    }
    if (0 == params.device_count) {
        return fail(KELZO_INVALID_ARGUMENT);
    }
    std::vector<std::string> ids;
    // device_ids must hold device_count entries, and they are used exactly as given.
    if (nullptr != params.device_ids) {
        for (uint32_t i = 0; i < params.device_count; i++) {
            ids.push_back(sim::id_text(params.device_ids[i]));
        }
    } else {
        auto scanned = Device::scan();
        if (!scanned) {
            return fail(scanned.status());
        }
        // The scan must find at least device_count devices. The first device_count found, in scan
        // order, are used.
        if (scanned->size() < params.device_count) {
            return fail(KELZO_NOT_FOUND);
        }
        ids.assign(scanned->begin(), scanned->begin() + params.device_count);
    }
    args["device_ids"] = ids;
    std::vector<std::unique_ptr<Device>> devices;
    for (const auto &id : ids) {
        auto device = Device::create(id);
        if (!device) {
            return fail(device.status());
        }
        // Each new device is compared with those already opened. For example, ids {"a", "a"} fail
        // on the second one with INVALID_ARGUMENT.
        for (const auto &other : devices) {
            if (0 == std::strcmp(other->get_device_id(), device.value()->get_device_id())) {
                return fail(KELZO_INVALID_ARGUMENT);
            }
        }
        // A fault configured for this device under "create_vdevice" fails the whole creation with
        // its status.
        const auto status = sim::check_fault(static_cast<sim::SimDevice &>(**device).description(), "create_vdevice");
        if (KELZO_SUCCESS != status) {
            return fail(status);
        }
        devices.push_back(device.release());
    }
    // Success is journaled only after every device has passed.
    sim::journal("", "create_vdevice", args, KELZO_SUCCESS);
    return std::unique_ptr<VDevice>(new sim::SimVDevice(std::move(devices), params.scheduling_algorithm));
}

// Picks one group's parameters out of all of them; an unknown name gives NOT_FOUND.
Expected<ConfigureNetworkParams> VDevice::create_configure_params(Qim &qim, const std::string &network_group_name) const
{
    auto all = create_configure_params(qim);
    if (!all) {
        return all.status();
    }
    const auto found = all->find(network_group_name);
    if (found == all->end()) {
        return KELZO_NOT_FOUND;
    }
    return found->second;
}

bool VDevice::service_over_ip_mode() { return false; }

Expected<std::unique_ptr<VDevice>> VDevice::create() { return create(KelzoRTDefaults::get_vdevice_params()); }

// Turns the id strings into fixed-size ids and then creates the device from them.
Expected<std::unique_ptr<VDevice>> VDevice::create(const std::vector<std::string> &device_ids)
{
    auto params = KelzoRTDefaults::get_vdevice_params();
    std::vector<kelzo_device_id_t> ids;
    for (const auto &text : device_ids) {
        kelzo_device_id_t id{};
        // Because id is zero-initialized, a text shorter than the field always leaves a
        // terminating zero byte. An empty text, or one that fills the field, is rejected.
        if (text.empty() || (text.size() >= sizeof(id.id))) {
            return KELZO_INVALID_ARGUMENT;
        }
        std::memcpy(id.id, text.data(), text.size());
        ids.push_back(id);
    }
    // An empty list keeps the default parameters' device selection.
    if (!ids.empty()) {
        // This points into the local vector. It stays valid through create(params), which copies
        // the ids into strings.
        params.device_ids = ids.data();
        params.device_count = static_cast<uint32_t>(ids.size());
    }
    return create(params);
}

} // namespace kelzort
