// The simulated device's information queries and its context-switch action lists.
#include "sim/control/sim_context_switch.hpp"
#include "sim/control/sim_device.hpp"
#include "state/faults.hpp"
#include "state/journal.hpp"

#include <cstring>

namespace kelzort {
namespace sim {

// Checks for an injected fault, journals the call, and then returns the description's architecture
// number through a plain cast, so whatever number the description holds comes back as is.
Expected<kelzo_device_architecture_e> SimDevice::get_architecture() const
{
    const auto status = check_fault(m_description, "get_architecture");
    // The call is journaled before the status test, so a faulted call is recorded along with the
    // failing status.
    journal(m_description.id, "get_architecture", nlohmann::ordered_json::object(), status);
    if (KELZO_SUCCESS != status) {
        return status;
    }
    return static_cast<kelzo_device_architecture_e>(m_description.architecture);
}

Expected<kelzo_extended_device_information_t> SimDevice::get_extended_device_information()
{
    const auto status = check_fault(m_description, "get_extended_device_information");
    journal(m_description.id, "get_extended_device_information", nlohmann::ordered_json::object(), status);
    if (KELZO_SUCCESS != status) {
        return status;
    }
    // The struct is zeroed first, so every field not set below, and any padding, reads as zero.
    kelzo_extended_device_information_t info;
    std::memset(&info, 0, sizeof(info));
    const auto &identity = m_description.identity;
    const auto &features = m_description.features;
    info.neural_network_core_clock_rate = m_description.clock_hz;
    // The flags are set by aggregate order: ethernet, mipi, pcie, current_monitoring, then mdio.
    info.supported_features = {features.ethernet, features.mipi, features.pcie, features.current_monitoring,
                               features.mdio};
    info.boot_source = static_cast<kelzo_device_boot_source_t>(identity.boot_source);
    // Each copy takes the full size of the destination field, so the description's arrays must
    // hold at least that many bytes.
    std::memcpy(info.soc_id, identity.soc_id.data(), sizeof(info.soc_id));
    info.lcs = identity.lcs;
    std::memcpy(info.eth_mac_address, identity.eth_mac_address.data(), sizeof(info.eth_mac_address));
    std::memcpy(info.unit_level_tracking_id, identity.unit_level_tracking_id.data(),
                sizeof(info.unit_level_tracking_id));
    std::memcpy(info.soc_pm_values, identity.soc_pm_values.data(), sizeof(info.soc_pm_values));
    return info;
}

// A reader asks for the counts, then for each context's list, one call at a time: all of them answer from one
// reading of the state, taken under the device lock, so that another process configuring the device meanwhile
// cannot make them disagree. The reading is renewed once this process writes the state itself.
Expected<std::shared_ptr<const ContextSwitchState>> SimDevice::context_switch_state()
{
    std::lock_guard<std::mutex> guard(m_context_switch_mutex);
    // This counter is compared with the one saved at the last load. For example, a snapshot taken
    // at count 3 is reused while the counter stays 3, and is reloaded when the counter reads 4.
    const auto writes = context_switch_writes(m_description.id);
    if (!m_context_switch || (writes != m_context_switch_writes)) {
        auto state = load_context_switch_state(m_description.id);
        // A failed load leaves both the cached snapshot and the saved count unchanged. The next
        // call therefore sees the same mismatch and tries to load again.
        if (!state) {
            return state.status();
        }
        // The loaded state moves into a new shared object. Callers still holding the previous
        // pointer keep that older snapshot alive and unchanged.
        m_context_switch = std::make_shared<const ContextSwitchState>(state.release());
        m_context_switch_writes = writes;
    }
    // The pointer is handed out after the lock is released; the state it points to is const, so
    // readers share it without locking.
    return m_context_switch;
}

Expected<std::vector<uint8_t>> SimDevice::get_number_of_dynamic_contexts_per_network_group()
{
    // Gives one count per configured group, in the snapshot's group order; each count is narrowed
    // to uint8_t.
    const std::string operation = "get_number_of_dynamic_contexts_per_network_group";
    auto status = check_fault(m_description, operation);
    std::vector<uint8_t> counts;
    if (KELZO_SUCCESS == status) {
        auto state = context_switch_state();
        // A failed snapshot load becomes the status that is journaled and returned. With no groups
        // configured, the call succeeds with an empty vector.
        status = state.status();
        if (state) {
            for (const auto &group : (*state)->groups) {
                counts.push_back(static_cast<uint8_t>(group.dynamic_contexts.size()));
            }
        }
    }
    journal(m_description.id, operation, nlohmann::ordered_json::object(), status);
    if (KELZO_SUCCESS != status) {
        return status;
    }
    return counts;
}

kelzo_status SimDevice::set_context_action_list_timestamp_batch(uint16_t batch_index)
{
    const std::string operation = "set_context_action_list_timestamp_batch";
    // The batch index, as text, is the fault target, so a fault can be aimed at one particular
    // batch.
    auto status = check_fault(m_description, operation, std::to_string(batch_index));
    if (KELZO_SUCCESS == status) {
        // The stored batch is the timestamp_batch that later downloads pass to
        // make_context_action_list.
        status = store_timestamp_batch(m_description.id, batch_index);
    }
    journal(m_description.id, operation, {{"batch_index", batch_index}}, status);
    return status;
}

Expected<Buffer> SimDevice::download_context_action_list(uint32_t network_group_id, uint8_t context_type,
                                                         uint16_t context_index, uint32_t *base_address,
                                                         uint32_t *batch_counter, uint32_t *idle_time,
                                                         uint16_t max_size)
{
    const std::string operation = "download_context_action_list";
    const nlohmann::ordered_json args = {{"network_group_id", network_group_id},
                                         {"context_type", context_type},
                                         {"context_index", context_index},
                                         {"max_size", max_size}};
    // Every exit path goes through finish, so each call is journaled exactly once with the same
    // input arguments; the output pointers are never journaled.
    auto finish = [&](kelzo_status status) {
        journal(m_description.id, operation, args, status);
        return status;
    };

    // A fault can be aimed at one network group by its index.
    auto status = check_fault(m_description, operation, std::to_string(network_group_id));
    if (KELZO_SUCCESS != status) {
        return finish(status);
    }
    // Null outputs are checked only after the fault check, so an injected fault takes precedence
    // over bad pointers.
    if ((nullptr == base_address) || (nullptr == batch_counter) || (nullptr == idle_time)) {
        return finish(KELZO_INVALID_ARGUMENT);
    }
    auto state = context_switch_state();
    if (!state) {
        return finish(state.status());
    }
    // The groups and the timestamp batch come from the same snapshot, so a list never mixes two
    // readings of the state.
    auto list = make_context_action_list((*state)->groups, network_group_id, context_type, context_index,
                                         (*state)->timestamp_batch);
    if (!list) {
        return finish(list.status());
    }
    // A list longer than max_size is refused rather than cut short. For example, a 12000-byte list
    // with the default 10000 gives KELZO_INSUFFICIENT_BUFFER and leaves the outputs untouched.
    if (list->bytes.size() > max_size) {
        return finish(KELZO_INSUFFICIENT_BUFFER);
    }
    auto buffer = Buffer::create(list->bytes.data(), list->bytes.size());
    if (!buffer) {
        return finish(buffer.status());
    }
    *base_address = list->base_address;
    *batch_counter = list->batch_counter;
    *idle_time = list->idle_time;
    // The outputs are written only after the buffer has been created, so any failure leaves them
    // as they were. The status returned by finish is discarded here and the buffer is returned
    // instead.
    finish(KELZO_SUCCESS);
    return buffer;
}

} // namespace sim
} // namespace kelzort
