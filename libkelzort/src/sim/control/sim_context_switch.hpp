// The device's context-switch state: which network groups are configured on it (in configure order) with
// their dynamic contexts, and the batch whose timestamps the firmware stamps into the action lists.
//
// It outlives the process that configured the device, as on hardware: it is kept in the device's state folder
// (file "context_switch.json"), written atomically under the device lock.
//
// Configuration makes exactly one call per physical device it configures:
//     record_configured_network_groups(device_id, model, names of the groups just configured, in order, how)
// (or the form taking ConfiguredGroupRecord entries, which replaces). The first configuration of an opened
// device replaces what the device held before; later ones append, so a group's index is its place in the
// order the groups were configured (SimDevice::record_configuration).
#ifndef KELZORT_SIM_CONTEXT_SWITCH_HPP
#define KELZORT_SIM_CONTEXT_SWITCH_HPP

#include "kelzort/expected.hpp"
#include "kelzort/model_description.hpp"
#include "kelzort/network_group.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kelzort {
namespace sim {

struct ConfiguredGroupRecord {
    std::string name;
    std::vector<std::vector<uint8_t>> dynamic_contexts; // one action list per dynamic context
};

ConfiguredGroupRecord configured_group_record(const model::NetworkGroup &group);

kelzo_status record_configured_network_groups(const std::string &device_id,
                                              const std::vector<ConfiguredGroupRecord> &groups);
enum class Recording { REPLACE, APPEND };
// The same, for the groups just configured from a model (names looked up in it).
kelzo_status record_configured_network_groups(const std::string &device_id, const model::ModelDescription &model,
                                              const std::vector<std::string> &group_names,
                                              Recording how = Recording::REPLACE);
std::vector<std::string> group_names(const ConfiguredNetworkGroupVector &groups);

constexpr uint16_t DEFAULT_TIMESTAMP_BATCH = 1;
kelzo_status store_timestamp_batch(const std::string &device_id, uint16_t batch_index);

struct ContextSwitchState {
    uint16_t timestamp_batch = DEFAULT_TIMESTAMP_BATCH;
    std::vector<ConfiguredGroupRecord> groups;
};
// The whole state, read at once under the device lock. Nothing configured yet gives no group; a damaged state file
// gives 8.
Expected<ContextSwitchState> load_context_switch_state(const std::string &device_id);
// How many times this process has written the device's state (a configure, a timestamp batch): a reading older
// than the last write is out of date.
uint64_t context_switch_writes(const std::string &device_id);

// Context types as the firmware numbers them.
constexpr uint8_t CONTEXT_PRELIMINARY = 0;
constexpr uint8_t CONTEXT_DYNAMIC = 1;
constexpr uint8_t CONTEXT_BATCH_SWITCHING = 2;
constexpr uint8_t CONTEXT_ACTIVATION = 3;

struct ContextActionList {
    std::vector<uint8_t> bytes;
    uint32_t base_address = 0;
    uint32_t batch_counter = 0;
    uint32_t idle_time = 0;
};

// The list the firmware hands out for one context: a model's dynamic list as configured, or the list the
// device builds itself for the activation, preliminary and batch-switching contexts, with every main action's
// timestamp stamped for `timestamp_batch`. 2 for a group, type or index the device does not have.
Expected<ContextActionList> make_context_action_list(const std::vector<ConfiguredGroupRecord> &groups,
                                                     uint32_t group_index, uint8_t context_type, uint16_t context_index,
                                                     uint16_t timestamp_batch);

} // namespace sim
} // namespace kelzort

#endif
