// Decoding of one context's action list: the action records, their payloads and the action-type names.
#include "device/download_action_list_command.hpp"

#include "common/check.hpp"

#include <iostream>

namespace {

// How a payload's fields are laid out; several action types share a layout.
enum class PayloadLayout {
    NONE,
    FETCH_CFG_DESCRIPTORS,
    CLUSTER_INDEX,
    CHANNEL,        // packed channel byte at 0
    CHANNEL_STREAM, // packed channel byte at 0, stream index at 1
    LCU,            // packed LCU byte at 0
    CHANGE_MAPPING,
    DDR_PAIR,
    SEQUENCER_INDEX,
    MODULE_INDEX,
    CFG_CHANNEL,
    // Count at byte 0, last-executed at byte 1, and the sub-action type code at byte 2.
    REPEATED,
    AGGREGATOR_INDEX,
    CCW_BURSTS,
    ENABLE_NMS,
    WRITE_DATA_BY_TYPE,
    SWITCH_LCU_BATCH,
    SLEEP,
};

// One table row: the code, the printed name, how many payload bytes follow the record header, and
// how to split them into fields.
struct ActionType {
    uint8_t code;
    const char *name;
    uint8_t payload_size;
    PayloadLayout layout;
};

// Indexed by code; the names are the firmware's own, spaces included.
const ActionType ACTION_TYPES[] = {
    {0, "fetch_cfg_channel_descriptors", 3, PayloadLayout::FETCH_CFG_DESCRIPTORS},
    {1, "trigger_sequencer", 44, PayloadLayout::CLUSTER_INDEX},
    {2, "fetch_data_from_vdma_channel", 9, PayloadLayout::CHANNEL_STREAM},
    {3, "enable_lcu_default", 2, PayloadLayout::LCU},
    {4, "enable_lcu_non_default", 8, PayloadLayout::LCU},
    {5, "disable_lcu", 1, PayloadLayout::LCU},
    {6, "activate_boundary_input", 43, PayloadLayout::CHANNEL_STREAM},
    {7, "activate_boundary_output", 40, PayloadLayout::CHANNEL_STREAM},
    {8, "activate_inter_context_input", 44, PayloadLayout::CHANNEL_STREAM},
    {9, "activate_inter_context_output", 40, PayloadLayout::CHANNEL_STREAM},
    {10, "activate_ddr_buffer_input", 44, PayloadLayout::CHANNEL_STREAM},
    {11, "activate_ddr_buffer_output", 43, PayloadLayout::CHANNEL_STREAM},
    {12, "deactivate_vdma_channel", 8, PayloadLayout::CHANNEL},
    {13, "change_vdma_to_stream_mapping", 3, PayloadLayout::CHANGE_MAPPING},
    {14, "add_ddr_pair_info", 9, PayloadLayout::DDR_PAIR},
    {15, "ddr_buffering_start", 0, PayloadLayout::NONE},
    {16, "lcu_interrupt", 1, PayloadLayout::LCU},
    {17, "sequencer_done_interrupt", 1, PayloadLayout::SEQUENCER_INDEX},
    {18, "input_channel_transfer_done_interrupt", 5, PayloadLayout::CHANNEL},
    {19, "output_channel_transfer_done_interrupt", 5, PayloadLayout::CHANNEL},
    {20, "module_config_done_interrupt", 1, PayloadLayout::MODULE_INDEX},
    {21, "application_change_interrupt", 0, PayloadLayout::NONE},
    {22, "activate_cfg_channel", 21, PayloadLayout::CFG_CHANNEL},
    {23, "deactivate_cfg_channel", 2, PayloadLayout::CFG_CHANNEL},
    {24, "repeated_action", 3, PayloadLayout::REPEATED},
    {25, "wait_for_dma_idle_action", 4, PayloadLayout::CHANNEL_STREAM},
    {26, "wait_for_nms_idle", 6, PayloadLayout::AGGREGATOR_INDEX},
    {27, "fetch_ccw_bursts", 3, PayloadLayout::CCW_BURSTS},
    {28, "validate_vdma_channel", 8, PayloadLayout::CHANNEL},
    {29, "burst_credits_task_start", 0, PayloadLayout::NONE},
    {30, "burst_credits_task_reset", 0, PayloadLayout::NONE},
    {31, "ddr_buffering_reset", 0, PayloadLayout::NONE},
    {32, "open_boundary_input_channel", 28, PayloadLayout::CHANNEL},
    {33, "open_boundary_output_channel", 20, PayloadLayout::CHANNEL},
    {34, "enable_nms", 7, PayloadLayout::ENABLE_NMS},
    {35, "write_data_by_type", 15, PayloadLayout::WRITE_DATA_BY_TYPE},
    {36, "switch_lcu_batch", 6, PayloadLayout::SWITCH_LCU_BATCH},
    {37, "change boundary input batch", 1, PayloadLayout::CHANNEL},
    {38, "pause vdma channel", 2, PayloadLayout::CHANNEL},
    {39, "resume vdma channel", 2, PayloadLayout::CHANNEL},
    {40, "activate_cache_input", 44, PayloadLayout::CHANNEL_STREAM},
    {41, "activate_cache_output", 40, PayloadLayout::CHANNEL_STREAM},
    {42, "wait_for_cache_updated", 0, PayloadLayout::NONE},
    {43, "sleep", 4, PayloadLayout::SLEEP},
    {44, "halt", 0, PayloadLayout::NONE},
};
// Only the row count is checked; action_payload_size also relies on each row sitting at the index
// equal to its code.
static_assert(sizeof(ACTION_TYPES) / sizeof(ACTION_TYPES[0]) == DownloadActionListCommand::ACTION_TYPE_COUNT,
              "one row per action type");

// A literal: the check macros paste it into their format.
#define FORBIDDEN_MEMORY_MESSAGE "PARSING ERROR ! Reached forbidden memory space"

// Little-endian: the bytes 0x34, 0x12 give 0x1234. The caller must supply two readable bytes.
uint16_t read_u16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Little-endian over four bytes: 0x78 0x56 0x34 0x12 give 0x12345678.
uint32_t read_u32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// In a packed channel byte the low five bits are the channel and the next two bits are the engine.
// Example: 0x65 gives channel 5 and engine 3.
unsigned channel_index(uint8_t packed) { return packed & 0x1Fu; }
unsigned engine_index(uint8_t packed) { return (packed >> 5) & 0x03u; }
// In a packed LCU byte the low four bits are the LCU and the next three bits are the cluster.
// Example: 0x2A gives LCU 10 and cluster 2.
unsigned lcu_index(uint8_t packed) { return packed & 0x0Fu; }
unsigned cluster_index(uint8_t packed) { return (packed >> 4) & 0x07u; }

// The payload's fields; the sorted object type keeps the keys in name order.
// A packed engine-and-channel byte as its two indices, the field names starting with `prefix`.
void put_vdma_channel(nlohmann::json &data, const std::string &prefix, uint8_t packed)
{
    data[prefix + "engine_index"] = engine_index(packed);
    data[prefix + "vdma_channel_index"] = channel_index(packed);
}

// Reads only the offsets its layout names, which fall within the payload_size of every row using
// that layout, so the caller must have checked that many bytes are available. NONE reads nothing
// and returns an empty object.
nlohmann::json decode_fields(PayloadLayout layout, const uint8_t *p)
{
    nlohmann::json data = nlohmann::json::object();
    switch (layout) {
    case PayloadLayout::NONE:
        break;
    case PayloadLayout::FETCH_CFG_DESCRIPTORS:
        data["descriptors_count"] = read_u16(p);
        data["channel_index"] = channel_index(p[2]);
        data["engine_index"] = engine_index(p[2]);
        break;
    case PayloadLayout::CLUSTER_INDEX:
        data["cluster_index"] = p[0];
        break;
    // Falls through, so stream-carrying layouts add the stream index at byte 1 and then the same
    // engine and channel fields as CHANNEL.
    case PayloadLayout::CHANNEL_STREAM:
        data["stream_index"] = p[1];
        [[fallthrough]];
    case PayloadLayout::CHANNEL:
        put_vdma_channel(data, "", p[0]);
        break;
    case PayloadLayout::LCU:
        data["cluster_index"] = cluster_index(p[0]);
        data["lcu_index"] = lcu_index(p[0]);
        break;
    case PayloadLayout::CHANGE_MAPPING:
        put_vdma_channel(data, "", p[0]);
        data["stream_index"] = p[1];
        // Any non-zero third byte reads as "dummy", and zero reads as "active".
        data["type"] = (0 != p[2]) ? "dummy" : "active";
        break;
    case PayloadLayout::DDR_PAIR:
        put_vdma_channel(data, "h2d_", p[0]);
        put_vdma_channel(data, "d2h_", p[1]);
        break;
    case PayloadLayout::SEQUENCER_INDEX:
        data["sequencer_index"] = p[0];
        break;
    case PayloadLayout::MODULE_INDEX:
        data["module_index"] = p[0];
        break;
    case PayloadLayout::CFG_CHANNEL:
        data["channel_index"] = channel_index(p[0]);
        data["engine_index"] = engine_index(p[0]);
        data["config_stream_index"] = p[1];
        break;
    case PayloadLayout::REPEATED:
        data["count"] = p[0];
        data["last_executed"] = p[1];
        // The sub-action type is shown by name; an unknown code shows row 0's name, as
        // action_type_name does.
        data["sub_action_type"] = DownloadActionListCommand::action_type_name(p[2]);
        break;
    case PayloadLayout::AGGREGATOR_INDEX:
        data["aggregator_index"] = p[0];
        break;
    case PayloadLayout::CCW_BURSTS:
        data["ccw_bursts"] = read_u16(p);
        data["config_stream_index"] = p[2];
        break;
    case PayloadLayout::ENABLE_NMS:
        data["nms_unit_index"] = p[0];
        data["network_index"] = p[1];
        data["number_of_classes"] = read_u16(p + 2);
        data["burst_size"] = read_u16(p + 4);
        break;
    case PayloadLayout::WRITE_DATA_BY_TYPE:
        data["address"] = read_u32(p);
        data["data_type"] = p[4];
        data["data"] = read_u32(p + 5);
        data["shift"] = p[9];
        data["mask"] = read_u32(p + 10);
        data["network_index"] = p[14];
        break;
    case PayloadLayout::SWITCH_LCU_BATCH:
        data["cluster_index"] = cluster_index(p[0]);
        data["lcu_index"] = lcu_index(p[0]);
        data["network_index"] = p[1];
        data["kernel_done_count"] = read_u32(p + 2);
        break;
    case PayloadLayout::SLEEP:
        data["sleep_time"] = read_u32(p);
        break;
    }
    return data;
}

} // namespace

const char *DownloadActionListCommand::action_type_name(uint8_t action_type)
{
    for (const auto &row : ACTION_TYPES) {
        if (row.code == action_type) {
            return row.name;
        }
    }
    // An unknown code gets row 0's name instead of an error; decode_action_payload reports unknown
    // types itself.
    return ACTION_TYPES[0].name;
}

size_t DownloadActionListCommand::action_payload_size(uint8_t action_type)
{
    // Indexes by code, which matches the table while row i has code i; codes past the table give
    // 0.
    return (action_type < ACTION_TYPE_COUNT) ? ACTION_TYPES[action_type].payload_size : 0;
}

// Builds one JSON record for the payload at `payload`, which has `available` readable bytes before
// the list ends. The address is base_address plus payload_offset taken modulo 2^32, the payload's
// own address. Sub-actions carry no header, so they get the main action's timestamp plus their
// index. The returned length counts payload bytes only.
kelzort::Expected<DecodedAction> DownloadActionListCommand::decode_action_payload(
    uint32_t base_address, const uint8_t *payload, size_t available, size_t payload_offset, uint8_t action_type,
    uint32_t timestamp, uint32_t sub_action_index, bool is_sub_action)
{
    DecodedAction decoded;
    auto &action = decoded.action;
    action["address"] = static_cast<uint32_t>(base_address + static_cast<uint32_t>(payload_offset));
    action["timestamp"] = timestamp;
    action["type"] = action_type_name(action_type);
    if (is_sub_action) {
        action["sub_action_index"] = sub_action_index;
    }

    // The common fields are filled before this check, but on failure the record is dropped and
    // only the error is returned.
    if (action_type >= ACTION_TYPE_COUNT) {
        std::cerr << "PARSING ERROR ! unknown action main type " << static_cast<unsigned>(action_type) << std::endl;
        return KELZO_INTERNAL_FAILURE;
    }
    const auto &row = ACTION_TYPES[action_type];
    CHECK((nullptr != payload) || (0 == row.payload_size), KELZO_INTERNAL_FAILURE, FORBIDDEN_MEMORY_MESSAGE);
    // Example: a sleep record (size 4) with 3 bytes left fails here instead of reading past the
    // list.
    CHECK(available >= row.payload_size, KELZO_INTERNAL_FAILURE, FORBIDDEN_MEMORY_MESSAGE);

    // decode_fields builds a sorted json object; converting it to ordered_json keeps the keys in
    // that name order in the output.
    action["data"] = nlohmann::ordered_json(decode_fields(row.layout, payload));
    decoded.length = row.payload_size;
    // Only a top-level repeated_action is expanded. Its count and sub-action type come from
    // payload bytes 0 and 2, the same bytes decode_fields shows as count and sub_action_type. A
    // repeated_action met as a sub-action is decoded as a plain record.
    if ((REPEATED_ACTION == action_type) && !is_sub_action) {
        decoded.is_repeated = true;
        decoded.repeat_count = payload[0];
        decoded.sub_action_type = payload[2];
    }
    return decoded;
}

kelzort::Expected<DecodedAction> DownloadActionListCommand::parse_single_action(uint32_t base_address,
                                                                                kelzort::MemoryView action_list,
                                                                                size_t offset)
{
    const size_t size = action_list.size();
    // Compares offset with size first so that size - offset cannot wrap; at least a full header
    // must remain.
    CHECK((offset <= size) && (size - offset >= ACTION_HEADER_SIZE), KELZO_INTERNAL_FAILURE, FORBIDDEN_MEMORY_MESSAGE);

    const uint8_t *header = action_list.data() + offset;
    const uint8_t action_type = header[0];
    // The header is a type byte followed by four bytes whose bitwise complement is the timestamp.
    const uint32_t timestamp = ~read_u32(header + 1);
    const size_t payload_offset = offset + ACTION_HEADER_SIZE;
    // The payload follows the header directly, and its address and available bytes are measured
    // from there.
    auto decoded = decode_action_payload(base_address, action_list.data() + payload_offset, size - payload_offset,
                                         payload_offset, action_type, timestamp, 0, false);
    CHECK_EXPECTED(decoded);
    // The returned length now covers header and payload, which is the step to the next record.
    decoded->length += ACTION_HEADER_SIZE;
    return decoded;
}

kelzort::Expected<nlohmann::ordered_json> DownloadActionListCommand::decode_context(kelzort::MemoryView action_list,
                                                                                    uint32_t base_address,
                                                                                    uint32_t batch_counter,
                                                                                    uint32_t idle_time,
                                                                                    const std::string &context_name)
{
    // The list is rejected before any decoding when it exceeds MAX_ACTION_LIST_SIZE.
    const size_t size = action_list.size();
    CHECK(size <= MAX_ACTION_LIST_SIZE, KELZO_INTERNAL_FAILURE,
          "Action list size is expected to fit in 2B. actual size is {}", size);

    nlohmann::ordered_json context;
    context["action_list_base_address"] = base_address;
    context["action_list_size"] = size;
    context["batch_counter"] = batch_counter;
    context["idle_time"] = idle_time;
    context["context_name"] = context_name;

    // A size_t offset cannot wrap: every step is checked against the end before it is taken.
    nlohmann::ordered_json actions = nullptr;
    size_t offset = 0;
    // Each pass decodes one main action and, for a repeated action, its sub-actions. Example: a
    // repeated_action with count 2 and sub-action type 12 (payload 8 bytes) advances offset by
    // ACTION_HEADER_SIZE + 3, then by 8 twice, adding three records.
    while (offset < size) {
        auto main_action = parse_single_action(base_address, action_list, offset);
        CHECK_EXPECTED(main_action);
        actions.push_back(main_action->action);
        offset += main_action->length;

        if (main_action->is_repeated) {
            // Every sub-action of this repetition gets this timestamp and its index i, counted
            // from 0.
            const uint32_t timestamp = main_action->action["timestamp"].get<uint32_t>();
            for (uint32_t i = 0; i < main_action->repeat_count; ++i) {
                // Sub-actions lie back to back right after the repeated action's payload, each as
                // long as its type's payload, with no header between them.
                auto sub_action = decode_action_payload(base_address, action_list.data() + offset, size - offset,
                                                        offset, main_action->sub_action_type, timestamp, i, true);
                CHECK_EXPECTED(sub_action);
                actions.push_back(sub_action->action);
                offset += sub_action->length;
            }
        }
    }
    // The records must cover the list exactly.
    CHECK(offset == size, KELZO_INTERNAL_FAILURE, FORBIDDEN_MEMORY_MESSAGE);

    // With an empty list no action is pushed, so "actions" stays JSON null rather than an empty
    // array; otherwise the first push_back turns null into an array.
    context["actions"] = std::move(actions);
    return context;
}
