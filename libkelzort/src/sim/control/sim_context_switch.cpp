/*
 * Keeps each device's context-switch state as JSON, with the action lists in lowercase hex, and
 * builds the action lists handed out per context. Every change goes through update_state, which
 * takes the device lock, reads the file, applies a change and writes it back, and also counts the
 * write for context_switch_writes. make_context_action_list works from already-loaded group
 * records: it picks a dynamic list or builds a fixed one. It then walks the list by the
 * payload-size table and stamps each main action with a timestamp derived from the batch, group
 * and context ordinal.
 */
#include "sim/control/sim_context_switch.hpp"

#include "state/state_dir.hpp"

#include <nlohmann/json.hpp>

#include <iostream>
#include <map>
#include <mutex>

namespace kelzort {
namespace sim {
namespace {

const char *STATE_FILE_NAME = "context_switch.json";

// A header is the type byte followed by the four timestamp bytes that stamp_timestamps writes at
// offsets 1 to 4.
constexpr size_t HEADER_SIZE = 5;
// The action type whose payload is followed by `count` entries of a sub-type.
constexpr uint8_t REPEATED_ACTION = 24;

// Payload bytes after the header, per action type of the firmware's list layout.
const uint8_t PAYLOAD_SIZES[] = {3, 44, 9, 2, 8, 1, 43, 40, 44, 40, 44, 43, 8,  3, 9, 0, 1, 1,  5,  5, 1, 0, 21,
                                 2, 3,  4, 6, 3, 8, 0,  0,  0,  28, 20, 7,  15, 6, 1, 2, 2, 44, 40, 0, 4, 0};
// The number of known types is the table's length; any type byte at or above it stops the walk.
constexpr uint8_t ACTION_TYPE_COUNT = sizeof(PAYLOAD_SIZES);
static_assert(45 == ACTION_TYPE_COUNT, "one size per action type");

// Where each context's list lives in device memory, and how contexts are ordered for timing.
uint32_t context_ordinal(uint8_t context_type, uint16_t context_index)
{
    // Built-in contexts take ordinals 0 to 2 and dynamic ones start at 3; for example, dynamic
    // index 2 gives ordinal 5.
    switch (context_type) {
    case CONTEXT_ACTIVATION:
        return 0;
    case CONTEXT_PRELIMINARY:
        return 1;
    case CONTEXT_BATCH_SWITCHING:
        return 2;
    default:
        return 3u + context_index;
    }
}

std::string to_hex(const std::vector<uint8_t> &bytes)
{
    // Writes only lowercase digits, which is all that from_hex accepts, so stored lists
    // round-trip.
    static const char *digits = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const auto byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

bool from_hex(const std::string &text, std::vector<uint8_t> &bytes)
{
    auto nibble = [](char c) -> int {
        if ((c >= '0') && (c <= '9'))
            return c - '0';
        if ((c >= 'a') && (c <= 'f'))
            return c - 'a' + 10;
        return -1;
    };
    // An odd length or any non-lowercase-hex character gives false; `bytes` may then hold a
    // partial result.
    if (0 != (text.size() % 2)) {
        return false;
    }
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = nibble(text[i]);
        const int low = nibble(text[i + 1]);
        if ((high < 0) || (low < 0)) {
            return false;
        }
        bytes.push_back(static_cast<uint8_t>((high << 4) | low));
    }
    return true;
}

Expected<std::string> state_file(const std::string &device_id)
{
    // The failure status of the state folder lookup is passed on unchanged.
    auto dir = device_state_dir(device_id);
    if (!dir) {
        return dir.status();
    }
    return *dir + "/" + STATE_FILE_NAME;
}

// Reads the state; call with the device lock held.
Expected<ContextSwitchState> read_state(const std::string &path)
{
    ContextSwitchState state;
    auto content = read_whole_file(path);
    // A missing file is not an error: it gives the default state, with batch
    // DEFAULT_TIMESTAMP_BATCH and no groups.
    if (KELZO_NOT_FOUND == content.status()) {
        return state;
    }
    if (!content) {
        return content.status();
    }
    // A missing key, a wrong JSON type, a number out of range for uint16_t or a bad hex list all
    // throw and end up as KELZO_INTERNAL_FAILURE.
    try {
        const auto document = nlohmann::json::parse(content->begin(), content->end());
        state.timestamp_batch = document.at("timestamp_batch").get<uint16_t>();
        for (const auto &group : document.at("network_groups")) {
            ConfiguredGroupRecord record;
            record.name = group.at("name").get<std::string>();
            for (const auto &list : group.at("dynamic_contexts")) {
                std::vector<uint8_t> bytes;
                if (!from_hex(list.get<std::string>(), bytes)) {
                    throw std::runtime_error("bad action list");
                }
                record.dynamic_contexts.push_back(std::move(bytes));
            }
            state.groups.push_back(std::move(record));
        }
    } catch (const std::exception &) {
        std::cerr << "kelzort: damaged device state '" << path << "'" << std::endl;
        return KELZO_INTERNAL_FAILURE;
    }
    return state;
}

kelzo_status write_state(const std::string &path, const ContextSwitchState &state)
{
    // Groups are written in their stored order, which is what gives each group its index.
    nlohmann::json groups = nlohmann::json::array();
    for (const auto &group : state.groups) {
        nlohmann::json lists = nlohmann::json::array();
        for (const auto &list : group.dynamic_contexts) {
            lists.push_back(to_hex(list));
        }
        groups.push_back({{"name", group.name}, {"dynamic_contexts", lists}});
    }
    const nlohmann::json document = {{"timestamp_batch", state.timestamp_batch}, {"network_groups", groups}};
    std::string text;
    try {
        // nlohmann's dump throws on a string that is not valid UTF-8, so a bad name is caught here
        // before anything is written.
        text = document.dump();
    } catch (const nlohmann::json::exception &e) {
        // Model files hold valid names only; a caller's record that does not is refused, never written.
        std::cerr << "kelzort: cannot record the configured network groups in '" << path << "': " << e.what()
                  << std::endl;
        return KELZO_INVALID_ARGUMENT;
    }
    return write_file_atomic(path, text.data(), text.size());
}

// What `use` makes of the state file's path, with the device lock held throughout.
template <typename Use>
auto with_state_file(const std::string &device_id, Use use) -> decltype(use(std::string()))
{
    // The lock object lives until the function returns, so `use` runs entirely under the device
    // lock.
    auto lock = DeviceLock::acquire(device_id);
    if (!lock) {
        return lock.status();
    }
    auto path = state_file(device_id);
    if (!path) {
        return path.status();
    }
    return use(*path);
}

// How often this process wrote each device's state.
struct Writes {
    std::mutex mutex;
    std::map<std::string, uint64_t> by_device;
};

Writes &writes()
{
    static auto *instance = new Writes; // never destroyed: devices may be closed during static destruction
    return *instance;
}

// Reads, changes and writes the state under the device lock.
template <typename Change>
kelzo_status update_state(const std::string &device_id, Change change)
{
    // Each read-change-write happens under one lock, so concurrent updates to a device cannot lose
    // each other's changes.
    const auto status = with_state_file(device_id, [&change](const std::string &path) {
        auto state = read_state(path);
        // A damaged file is replaced by the new state rather than blocking the device for good.
        ContextSwitchState current = state ? state.release() : ContextSwitchState{};
        change(current);
        return write_state(path, current);
    });
    // Counted after the device lock is released, whatever status the update returned.
    auto &all = writes();
    std::lock_guard<std::mutex> guard(all.mutex);
    all.by_device[device_id]++;
    return status;
}

// read_state is passed as `use`, so a load takes the same lock as an update.
Expected<ContextSwitchState> load_state(const std::string &device_id) { return with_state_file(device_id, read_state); }

void append_action(std::vector<uint8_t> &list, uint8_t type, std::vector<uint8_t> payload = {})
{
    // The payload is zero-padded, or cut, to the table size for its type, so the walk in
    // stamp_timestamps always matches.
    payload.resize(PAYLOAD_SIZES[type], 0);
    list.push_back(type);
    // The timestamp is left at four zero bytes here and filled in by stamp_timestamps.
    list.insert(list.end(), 4, 0); // the timestamp, stamped on download
    list.insert(list.end(), payload.begin(), payload.end());
}

// What the firmware builds for the contexts that are not part of the model.
std::vector<uint8_t> built_in_list(uint8_t context_type, uint32_t group_index)
{
    // Only the low 8 bits of the group index fit the byte fields below.
    const auto network = static_cast<uint8_t>(group_index);
    std::vector<uint8_t> list;
    switch (context_type) {
    case CONTEXT_ACTIVATION:
        append_action(list, 22, {0x00, 0});    // activate_cfg_channel: channel 0, config stream 0
        append_action(list, 0, {16, 0, 0x00}); // fetch_cfg_channel_descriptors: 16 descriptors
        append_action(list, 32, {0x01});       // open_boundary_input_channel: channel 1
        append_action(list, 33, {0x30});       // open_boundary_output_channel: engine 1, channel 16
        append_action(list, 29);               // burst_credits_task_start
        break;
    case CONTEXT_PRELIMINARY:
        append_action(list, 27, {4, 0, 0}); // fetch_ccw_bursts: 4 bursts
        append_action(list, 1, {0});        // trigger_sequencer: cluster 0
        append_action(list, 24, {2, 0, 3}); // repeated_action: two enable_lcu_default
        // These two entries come after the repeated action's payload, and stamp_timestamps steps
        // over them as count times the sub-type's payload size, so they get no timestamp of their
        // own.
        list.insert(list.end(), {0x00, network});
        list.insert(list.end(), {0x01, network});
        append_action(list, 17, {0});             // sequencer_done_interrupt
        append_action(list, 25, {0x01, 0, 0, 0}); // wait_for_dma_idle_action
        break;
    case CONTEXT_BATCH_SWITCHING:
        append_action(list, 36, {0x10, network, 1}); // switch_lcu_batch: cluster 1, lcu 0, one kernel
        append_action(list, 37, {0x01});             // change boundary input batch
        append_action(list, 21);                     // application_change_interrupt
        break;
    default:
        break;
    }
    return list;
}

// Writes the stored (inverted) timestamp of every main action. A list that does not walk cleanly is handed
// out as it was configured: the firmware does not repair it.
void stamp_timestamps(std::vector<uint8_t> &list, uint32_t first_timestamp, uint32_t step, uint32_t &main_actions)
{
    // First the whole list is walked; nothing is stamped unless every action parses, so an early
    // return leaves the list and `main_actions` untouched.
    std::vector<size_t> headers;
    size_t offset = 0;
    while (offset < list.size()) {
        // Since offset < size here, the subtraction cannot wrap.
        if ((list.size() - offset < HEADER_SIZE) || (list[offset] >= ACTION_TYPE_COUNT)) {
            return;
        }
        const uint8_t type = list[offset];
        size_t length = HEADER_SIZE + PAYLOAD_SIZES[type];
        if (list.size() - offset < length) {
            return;
        }
        if (REPEATED_ACTION == type) {
            const uint8_t count = list[offset + HEADER_SIZE];
            const uint8_t sub_type = list[offset + HEADER_SIZE + 2];
            // A count of 0 adds no entries, so its sub-type byte is never checked.
            if (count > 0) {
                if (sub_type >= ACTION_TYPE_COUNT) {
                    return;
                }
                length += static_cast<size_t>(count) * PAYLOAD_SIZES[sub_type];
                if (list.size() - offset < length) {
                    return;
                }
            }
        }
        headers.push_back(offset);
        offset += length;
    }
    main_actions = static_cast<uint32_t>(headers.size());
    for (size_t i = 0; i < headers.size(); ++i) {
        // For example, a first timestamp of 1001100 with step 37 gives 1001100 and 1001137, each
        // stored bitwise inverted.
        const uint32_t stored = ~(first_timestamp + static_cast<uint32_t>(i) * step);
        for (int b = 0; b < 4; ++b) {
            // Stored little-endian in the four bytes after the type byte.
            list[headers[i] + 1 + b] = static_cast<uint8_t>(stored >> (8 * b));
        }
    }
}

} // namespace

// The action lists are copied exactly as in the model, unstamped.
ConfiguredGroupRecord configured_group_record(const model::NetworkGroup &group)
{
    ConfiguredGroupRecord record;
    record.name = group.name;
    for (const auto &context : group.dynamic_contexts) {
        record.dynamic_contexts.push_back(context.action_list);
    }
    return record;
}

kelzo_status record_configured_network_groups(const std::string &device_id,
                                              const std::vector<ConfiguredGroupRecord> &groups)
{
    // The whole group list is replaced, and timestamp_batch is kept.
    return update_state(device_id, [&groups](ContextSwitchState &state) { state.groups = groups; });
}

std::vector<std::string> group_names(const ConfiguredNetworkGroupVector &groups)
{
    std::vector<std::string> names;
    for (const auto &group : groups) {
        names.push_back(group->get_name());
    }
    return names;
}

kelzo_status record_configured_network_groups(const std::string &device_id, const model::ModelDescription &model,
                                              const std::vector<std::string> &group_names, Recording how)
{
    std::vector<ConfiguredGroupRecord> groups;
    // The result follows the order of `group_names`; a name not found in the model is skipped, and
    // for duplicate names the model's first match is used.
    for (const auto &name : group_names) {
        for (const auto &group : model.network_groups) {
            if (group.name == name) {
                groups.push_back(configured_group_record(group));
                break;
            }
        }
    }
    if (Recording::REPLACE == how) {
        return record_configured_network_groups(device_id, groups);
    }
    // APPEND adds after the groups already stored, so the new groups' indices continue from the
    // current count.
    return update_state(device_id, [&groups](ContextSwitchState &state) {
        state.groups.insert(state.groups.end(), groups.begin(), groups.end());
    });
}

Expected<ContextSwitchState> load_context_switch_state(const std::string &device_id) { return load_state(device_id); }

uint64_t context_switch_writes(const std::string &device_id)
{
    auto &all = writes();
    std::lock_guard<std::mutex> guard(all.mutex);
    const auto found = all.by_device.find(device_id);
    // A device never written by this process gives 0.
    return (all.by_device.end() == found) ? 0 : found->second;
}

kelzo_status store_timestamp_batch(const std::string &device_id, uint16_t batch_index)
{
    // Only the batch changes; the configured groups are kept.
    return update_state(device_id, [batch_index](ContextSwitchState &state) { state.timestamp_batch = batch_index; });
}

Expected<ContextActionList> make_context_action_list(const std::vector<ConfiguredGroupRecord> &groups,
                                                     uint32_t group_index, uint8_t context_type, uint16_t context_index,
                                                     uint16_t timestamp_batch)
{
    if (group_index >= groups.size()) {
        return KELZO_INVALID_ARGUMENT;
    }
    const auto &group = groups[group_index];
    ContextActionList result;
    if (CONTEXT_DYNAMIC == context_type) {
        if (context_index >= group.dynamic_contexts.size()) {
            return KELZO_INVALID_ARGUMENT;
        }
        result.bytes = group.dynamic_contexts[context_index];
    } else if ((context_type <= CONTEXT_ACTIVATION) && (0 == context_index)) {
        result.bytes = built_in_list(context_type, group_index);
    } else {
        return KELZO_INVALID_ARGUMENT;
    }

    // Cycle counts of the recorded batch: each batch, group and context starts at its own time.
    const uint32_t ordinal = context_ordinal(context_type, context_index);
    // For example, batch 1, group 0, preliminary (ordinal 1): 1000000 + 0 + 1000 + 100 = 1001100;
    // the arithmetic is uint32_t and wraps.
    const uint32_t first =
        static_cast<uint32_t>(timestamp_batch) * 1000000u + group_index * 100000u + ordinal * 1000u + 100u;
    uint32_t main_actions = 0;
    stamp_timestamps(result.bytes, first, 37u, main_actions);

    // For example, group 1, dynamic context 0 (ordinal 3): 0x60000000 + 0x100000 + 0xC000 =
    // 0x6010C000.
    result.base_address = 0x60000000u + group_index * 0x100000u + ordinal * 0x4000u;
    result.batch_counter = timestamp_batch;
    // A list that does not walk cleanly leaves main_actions at 0, which gives an idle time of 0.
    result.idle_time = 50u * main_actions;
    return result;
}

} // namespace sim
} // namespace kelzort
