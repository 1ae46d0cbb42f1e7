// Configuring a single simulated device.
#include "kelzort/qim.hpp"
#include "sim/control/sim_context_switch.hpp"
#include "sim/control/sim_device.hpp"
#include "sim/control/sim_notifier.hpp"
#include "sim/frames/sim_network_group.hpp"
#include "state/faults.hpp"

namespace kelzort {
namespace sim {

// The later members are built from m_description, the moved-in copy, not from the moved-from
// parameter. The notifier is handed *this while the device is still being constructed.
SimDevice::SimDevice(DeviceDescription description)
    : m_description(std::move(description)), m_power_sensor(m_description.sensors, m_description.capabilities),
      m_activation_slot(std::make_shared<ActivationSlot>(std::vector<std::string>{m_description.id})),
      m_notifier(std::make_unique<Notifier>(*this, m_description.notifications))
{}

SimDevice::~SimDevice()
{
    // Notifications stop before anything else of the device goes.
    m_notifier.reset();
    // Groups go before the device they were configured on.
    m_network_groups.clear();
}

Expected<kelzo_stream_interface_t> SimDevice::get_default_streams_interface() const
{
    // Asks the faults for this operation but, unlike run_operation, journals nothing.
    const auto status = check_fault(m_description, "get_default_streams_interface");
    if (KELZO_SUCCESS != status) {
        return status;
    }
    return default_stream_interface(m_description);
}

kelzo_status SimDevice::record_configuration(const model::ModelDescription &model,
                                             const std::vector<std::string> &group_names)
{
    std::lock_guard<std::mutex> lock(m_record_mutex);
    // The first successful recording replaces what was recorded for this device, and every later
    // one appends. A failed first recording leaves the flag false, so the next attempt replaces
    // again.
    const auto how = m_recorded_configuration ? Recording::APPEND : Recording::REPLACE;
    const auto status = record_configured_network_groups(m_description.id, model, group_names, how);
    if (KELZO_SUCCESS == status) {
        m_recorded_configuration = true;
    }
    return status;
}

Expected<NetworkGroupsParamsMap> SimDevice::create_configure_params(Qim &qim) const
{
    auto stream_interface = get_default_streams_interface();
    if (!stream_interface) {
        return stream_interface.status();
    }
    return qim.create_configure_params(*stream_interface);
}

Expected<ConfiguredNetworkGroupVector> SimDevice::configure(Qim &qim, const NetworkGroupsParamsMap &configure_params)
{
    // Configuring makes this process the device's user: a device that another process uses stays as it is.
    auto use = DeviceUse::claim(m_description.id);
    // A failed claim is journaled with its status and returned before any group is configured.
    if (!use) {
        journal_configure(m_description.id, configure_params, false, use.status());
        return use.status();
    }
    auto groups = configure_network_groups(qim, configure_params, m_description, m_activation_slot, false,
                                           default_stream_interface(m_description));
    if (groups) {
        // Only the first claim is kept; on later calls the device's existing use stays and this
        // claim is not stored.
        if (!m_use.holds()) {
            m_use = use.release();
        }
        const auto status = record_configuration(qim.description(), group_names(*groups));
        // When recording fails, the groups just configured are neither kept in m_network_groups
        // nor returned.
        if (KELZO_SUCCESS != status) {
            return status;
        }
        // Kept here so that the destructor clears them while the device still exists.
        m_network_groups.insert(m_network_groups.end(), groups->begin(), groups->end());
    }
    return groups;
}

} // namespace sim
} // namespace kelzort
