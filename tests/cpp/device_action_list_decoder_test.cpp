// Context action lists from bytes to JSON. Built with AddressSanitizer: every list lives in a heap block of
// exactly its size, so a read past the end stops the test.
#include "device/download_action_list_command.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Cmd = DownloadActionListCommand;

// A list being assembled: main actions with a stored (inverted) timestamp, and bare sub-action payloads.
struct ListBuilder {
    // The list bytes, appended in order.
    Bytes bytes;

    // Writes the type byte, then the stored timestamp least significant byte first, then the
    // payload. Decoding takes the complement, so a stored 0xFFFFFFF0 reads back as 15.
    ListBuilder &action(uint8_t type, uint32_t stored_timestamp, const Bytes &payload = {})
    {
        bytes.push_back(type);
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<uint8_t>(stored_timestamp >> (8 * i)));
        }
        return raw(payload);
    }
    // Appends bytes without a header; used for sub-actions and malformed tails.
    ListBuilder &raw(const Bytes &payload)
    {
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return *this;
    }
};

// An exactly sized heap copy, so that the sanitizer sees one byte too far.
struct ExactBlock {
    std::unique_ptr<uint8_t[]> data;
    size_t size;
    // An empty list still allocates one byte, but size stays 0, so the view is empty.
    explicit ExactBlock(const Bytes &bytes) : data(new uint8_t[bytes.empty() ? 1 : bytes.size()]), size(bytes.size())
    {
        std::copy(bytes.begin(), bytes.end(), data.get());
    }
    kelzort::MemoryView view() const { return kelzort::MemoryView(data.get(), size); }
};

// Decodes a whole context with a batch counter of 7, an idle time of 11 and the name dynamic_0;
// these appear as-is in the output JSON.
kelzort::Expected<nlohmann::ordered_json> decode(const Bytes &bytes, uint32_t base = 0x1000)
{
    ExactBlock block(bytes);
    return Cmd::decode_context(block.view(), base, 7, 11, "dynamic_0");
}

// Distinct ascending bytes starting at 0x21, so each field decoded from the payload shows which
// bytes it came from.
Bytes pattern(size_t size)
{
    Bytes payload(size);
    for (size_t i = 0; i < size; ++i) {
        payload[i] = static_cast<uint8_t>(0x21 + i);
    }
    return payload;
}

// The payload 0x21, 0x22, ... decoded per type. 0x21 packs channel 1 / engine 1 and LCU 1 / cluster 2.
struct TypeCase {
    // code is the action type, payload_size the bytes after the 5-byte header, and data the
    // expected JSON of the decoded payload.
    uint8_t code;
    const char *name;
    size_t payload_size;
    const char *data;
};

// Expected payload JSON shared by several types that decode the same fields from the pattern
// payload.
const char *const CS = R"({"engine_index":1,"stream_index":34,"vdma_channel_index":1})";
const char *const C = R"({"engine_index":1,"vdma_channel_index":1})";
const char *const L = R"({"cluster_index":2,"lcu_index":1})";
const char *const G = R"({"channel_index":1,"config_stream_index":34,"engine_index":1})";

// One entry per type code, in code order; the first test checks that the count matches
// ACTION_TYPE_COUNT.
const TypeCase TYPE_CASES[] = {
    {0, "fetch_cfg_channel_descriptors", 3, R"({"channel_index":3,"descriptors_count":8737,"engine_index":1})"},
    {1, "trigger_sequencer", 44, R"({"cluster_index":33})"},
    {2, "fetch_data_from_vdma_channel", 9, CS},
    {3, "enable_lcu_default", 2, L},
    {4, "enable_lcu_non_default", 8, L},
    {5, "disable_lcu", 1, L},
    {6, "activate_boundary_input", 43, CS},
    {7, "activate_boundary_output", 40, CS},
    {8, "activate_inter_context_input", 44, CS},
    {9, "activate_inter_context_output", 40, CS},
    {10, "activate_ddr_buffer_input", 44, CS},
    {11, "activate_ddr_buffer_output", 43, CS},
    {12, "deactivate_vdma_channel", 8, C},
    {13, "change_vdma_to_stream_mapping", 3,
     R"({"engine_index":1,"stream_index":34,"type":"dummy","vdma_channel_index":1})"},
    {14, "add_ddr_pair_info", 9,
     R"({"d2h_engine_index":1,"d2h_vdma_channel_index":2,"h2d_engine_index":1,"h2d_vdma_channel_index":1})"},
    {15, "ddr_buffering_start", 0, "{}"},
    {16, "lcu_interrupt", 1, L},
    {17, "sequencer_done_interrupt", 1, R"({"sequencer_index":33})"},
    {18, "input_channel_transfer_done_interrupt", 5, C},
    {19, "output_channel_transfer_done_interrupt", 5, C},
    {20, "module_config_done_interrupt", 1, R"({"module_index":33})"},
    {21, "application_change_interrupt", 0, "{}"},
    {22, "activate_cfg_channel", 21, G},
    {23, "deactivate_cfg_channel", 2, G},
    {24, "repeated_action", 3, R"({"count":33,"last_executed":34,"sub_action_type":"write_data_by_type"})"},
    {25, "wait_for_dma_idle_action", 4, CS},
    {26, "wait_for_nms_idle", 6, R"({"aggregator_index":33})"},
    {27, "fetch_ccw_bursts", 3, R"({"ccw_bursts":8737,"config_stream_index":35})"},
    {28, "validate_vdma_channel", 8, C},
    {29, "burst_credits_task_start", 0, "{}"},
    {30, "burst_credits_task_reset", 0, "{}"},
    {31, "ddr_buffering_reset", 0, "{}"},
    {32, "open_boundary_input_channel", 28, C},
    {33, "open_boundary_output_channel", 20, C},
    {34, "enable_nms", 7, R"({"burst_size":9765,"network_index":34,"nms_unit_index":33,"number_of_classes":9251})"},
    {35, "write_data_by_type", 15,
     R"({"address":606282273,"data":690497318,"data_type":37,"mask":774712363,"network_index":47,"shift":42})"},
    {36, "switch_lcu_batch", 6,
     R"({"cluster_index":2,"kernel_done_count":639968291,"lcu_index":1,"network_index":34})"},
    {37, "change boundary input batch", 1, C},
    {38, "pause vdma channel", 2, C},
    {39, "resume vdma channel", 2, C},
    {40, "activate_cache_input", 44, CS},
    {41, "activate_cache_output", 40, CS},
    {42, "wait_for_cache_updated", 0, "{}"},
    {43, "sleep", 4, R"({"sleep_time":606282273})"},
    {44, "halt", 0, "{}"},
};

TEST(ActionListDecoder, EveryTypeDecodesItsPayloadAndNoByteMore)
{
    ASSERT_EQ(Cmd::ACTION_TYPE_COUNT, sizeof(TYPE_CASES) / sizeof(TYPE_CASES[0]));
    for (const auto &c : TYPE_CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.name, Cmd::action_type_name(c.code));
        EXPECT_EQ(c.payload_size, Cmd::action_payload_size(c.code));

        // As a whole one-action list: the header is counted, the address points past it.
        const auto bytes = ListBuilder().action(c.code, 0xFFFFFFF0u, pattern(c.payload_size)).bytes;
        ExactBlock block(bytes);
        // Parsing at offset 0 with base 0x1000: the address is 0x1000 + 5 = 4101, past the header,
        // and the length counts the header plus the payload.
        auto decoded = Cmd::parse_single_action(0x1000, block.view(), 0);
        ASSERT_TRUE(decoded) << decoded.status();
        EXPECT_EQ(5 + c.payload_size, decoded->length);
        EXPECT_EQ(R"({"address":4101,"timestamp":15,"type":")" + std::string(c.name) + R"(","data":)" + c.data + "}",
                  decoded->action.dump());

        // One byte short of the payload is refused before anything is read.
        if (c.payload_size > 0) {
            const Bytes cut(bytes.begin(), bytes.end() - 1);
            ExactBlock short_block(cut);
            // The shortened copy ends exactly at its heap block, so any read of the missing byte
            // would be caught by the sanitizer.
            EXPECT_EQ(KELZO_INTERNAL_FAILURE, Cmd::parse_single_action(0x1000, short_block.view(), 0).status());
        }
    }
}

TEST(ActionListDecoder, NamesAreDistinctAndUnknownCodesTakeTheFirstName)
{
    std::set<std::string> names;
    for (unsigned code = 0; code < Cmd::ACTION_TYPE_COUNT; ++code) {
        names.insert(Cmd::action_type_name(static_cast<uint8_t>(code)));
    }
    // Codes 45 and above are out of range and fall back to the name of code 0.
    EXPECT_EQ(45u, names.size());
    EXPECT_STREQ("fetch_cfg_channel_descriptors", Cmd::action_type_name(45));
    EXPECT_STREQ("fetch_cfg_channel_descriptors", Cmd::action_type_name(255));
}

TEST(ActionListDecoder, EmptyListHasNullActions)
{
    // An empty list still decodes: size 0 and actions null rather than an empty array; 0xABCD
    // prints as 43981.
    auto context = decode({}, 0xABCD);
    ASSERT_TRUE(context);
    EXPECT_EQ(R"({"action_list_base_address":43981,"action_list_size":0,"batch_counter":7,"idle_time":11,)"
              R"("context_name":"dynamic_0","actions":null})",
              context->dump());
}

TEST(ActionListDecoder, HaltAloneAndTimestampComplement)
{
    // Stored 0xFFFFFFFF decodes to timestamp 0 and stored 0 to 4294967295. The second action
    // starts at offset 5, so its address is 0x1000 + 5 + 5.
    auto context = decode(ListBuilder().action(44, 0xFFFFFFFFu).action(44, 0).bytes);
    ASSERT_TRUE(context);
    const auto &actions = (*context)["actions"];
    ASSERT_EQ(2u, actions.size());
    EXPECT_EQ(R"({"address":4101,"timestamp":0,"type":"halt","data":{}})", actions[0].dump());
    EXPECT_EQ(4294967295u, actions[1]["timestamp"].get<uint32_t>());
    EXPECT_EQ(0x1000u + 10, actions[1]["address"].get<uint32_t>());
    EXPECT_EQ(10u, (*context)["action_list_size"].get<size_t>());
}

TEST(ActionListDecoder, AddressWrapsAroundTheTopOfTheAddressSpace)
{
    // 0xFFFFFFFE plus the 5-byte header wraps modulo 2^32 to 3.
    auto context = decode(ListBuilder().action(44, 0).bytes, 0xFFFFFFFEu);
    ASSERT_TRUE(context);
    EXPECT_EQ(3u, (*context)["actions"][0]["address"].get<uint32_t>());
}

TEST(ActionListDecoder, RepeatedActionIsFollowedByItsSubActions)
{
    // Three "pause vdma channel" sub-actions of two bytes each, then a halt.
    const auto bytes = ListBuilder()
                           .action(24, ~100u, {3, 1, 38})
                           .raw({0xFF, 0})
                           .raw({0x01, 0})
                           .raw({0x22, 0})
                           .action(44, ~200u)
                           .bytes;
    // Repeat header 5 + its payload 3 + three 2-byte sub-actions + a halt = 19 bytes.
    ASSERT_EQ(5u + 3 + 3 * 2 + 5, bytes.size());
    auto context = decode(bytes);
    ASSERT_TRUE(context);
    const auto &actions = (*context)["actions"];
    ASSERT_EQ(5u, actions.size());
    // The repeat payload bytes are count 3, last executed 1 and sub-action type 38.
    EXPECT_EQ(R"({"count":3,"last_executed":1,"sub_action_type":"pause vdma channel"})", actions[0]["data"].dump());
    for (unsigned i = 0; i < 3; ++i) {
        const auto &sub = actions[1 + i];
        EXPECT_EQ("pause vdma channel", sub["type"]);
        EXPECT_EQ(i, sub["sub_action_index"].get<unsigned>());
        EXPECT_EQ(100u, sub["timestamp"].get<uint32_t>());
        // Sub-actions have no header: the first starts at offset 8 (after the repeat's 5 + 3
        // bytes), and each adds 2. They take the repeat's timestamp.
        EXPECT_EQ(0x1000u + 8 + 2 * i, sub["address"].get<uint32_t>());
    }
    // The packed channel byte 0xFF: engine 3, channel 31; bit 7 is not part of either.
    EXPECT_EQ(R"({"engine_index":3,"vdma_channel_index":31})", actions[1]["data"].dump());
    EXPECT_EQ(
        R"({"address":4104,"timestamp":100,"type":"pause vdma channel","sub_action_index":0,"data":{"engine_index":3,"vdma_channel_index":31}})",
        actions[1].dump());
    EXPECT_EQ(200u, actions[4]["timestamp"].get<uint32_t>());
    // The halt header starts at offset 14, so its address after the header is 0x1000 + 19.
    EXPECT_EQ(0x1000u + 19, actions[4]["address"].get<uint32_t>());
}

TEST(ActionListDecoder, RepeatedActionEdgeCases)
{
    // Count 0: nothing follows, and an unknown sub-action type is only a name.
    auto empty_repeat = decode(ListBuilder().action(24, 0, {0, 0, 200}).bytes);
    ASSERT_TRUE(empty_repeat);
    ASSERT_EQ(1u, (*empty_repeat)["actions"].size());
    EXPECT_EQ("fetch_cfg_channel_descriptors", (*empty_repeat)["actions"][0]["data"]["sub_action_type"]);

    // An unknown sub-action type with a count is an error.
    EXPECT_EQ(KELZO_INTERNAL_FAILURE, decode(ListBuilder().action(24, 0, {1, 0, 45}).raw({0, 0, 0}).bytes).status());

    // A repeated sub-action never starts a nested repeat: it is a plain three-byte payload.
    auto nested = decode(ListBuilder().action(24, 0, {1, 0, 24}).raw({5, 0, 38}).bytes);
    ASSERT_TRUE(nested);
    ASSERT_EQ(2u, (*nested)["actions"].size());
    EXPECT_EQ(5u, (*nested)["actions"][1]["data"]["count"].get<unsigned>());

    // Sub-actions cut short by the end of the list.
    EXPECT_EQ(KELZO_INTERNAL_FAILURE,
              decode(ListBuilder().action(24, 0, {3, 0, 38}).raw({0, 0, 0, 0, 0}).bytes).status());
    // Count 255 of type 1 needs 255 payloads, but the list ends right after the repeat.
    EXPECT_EQ(KELZO_INTERNAL_FAILURE, decode(ListBuilder().action(24, 0, {255, 0, 1}).bytes).status());
}

TEST(ActionListDecoder, ChangeMappingTypeAndPackedLcuByte)
{
    auto context = decode(ListBuilder().action(13, 0, {0x05, 2, 0}).action(3, 0, {0xFF, 0}).bytes);
    ASSERT_TRUE(context);
    const auto &actions = (*context)["actions"];
    EXPECT_EQ("change_vdma_to_stream_mapping", actions[0]["type"]);
    // The mapping type is decoded to a name, not left as a number.
    EXPECT_EQ("active", actions[0]["data"]["type"]);
    EXPECT_EQ(R"({"cluster_index":7,"lcu_index":15})", actions[1]["data"].dump());
}

TEST(ActionListDecoder, MalformedListsAreRefusedWithoutOverRead)
{
    // Most cases start with a valid halt, so the failure must come from a later action rather than
    // from the first read.
    const Bytes halt = ListBuilder().action(44, 0).bytes;
    struct Case {
        const char *what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"truncated header", {44, 0, 0}},
        {"trailing bytes after the last action", ListBuilder().raw(halt).raw({0, 0}).bytes},
        {"truncated payload", ListBuilder().raw(halt).action(43, 0, {1, 2}).bytes},
        {"truncated payload of a long action", ListBuilder().action(1, 0, pattern(43)).bytes},
        {"unknown main type", ListBuilder().action(45, 0).bytes},
        {"unknown main type 255", ListBuilder().raw(halt).action(255, 0, pattern(8)).bytes},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each malformed list fails the whole decode instead of returning the actions read so far.
        EXPECT_EQ(KELZO_INTERNAL_FAILURE, decode(c.bytes).status());
    }
}

TEST(ActionListDecoder, LargestListSize)
{
    // 13107 halts fill exactly 65535 bytes, the largest list; one byte more is refused outright.
    Bytes bytes;
    // 13107 halts × 5 bytes = 65535 bytes.
    for (int i = 0; i < 13107; ++i) {
        bytes.insert(bytes.end(), {44, 0, 0, 0, 0});
    }
    auto largest = decode(bytes);
    ASSERT_TRUE(largest) << largest.status();
    EXPECT_EQ(13107u, (*largest)["actions"].size());
    // The last halt begins at offset 65530, so its address after the header is 0x1000 + 65535.
    EXPECT_EQ(0x1000u + 65535, (*largest)["actions"][13106]["address"].get<uint32_t>());

    bytes.push_back(44);
    // At 65536 bytes the list is over the largest size and refused.
    EXPECT_EQ(KELZO_INTERNAL_FAILURE, decode(bytes).status());
}

TEST(ActionListDecoder, PayloadDecoderChecksItsOwnBounds)
{
    const Bytes payload = pattern(2);
    ExactBlock block(payload);
    // A caller that claims fewer bytes than the type needs is refused; a null payload too.
    EXPECT_EQ(KELZO_INTERNAL_FAILURE, Cmd::decode_action_payload(0, block.data.get(), 2, 0, 43, 0, 0, false).status());
    EXPECT_EQ(KELZO_INTERNAL_FAILURE, Cmd::decode_action_payload(0, nullptr, 0, 0, 38, 0, 0, true).status());
    // A halt has no payload, so a null pointer with length 0 decodes with length 0.
    auto halt = Cmd::decode_action_payload(0, nullptr, 0, 0, 44, 0, 0, false);
    ASSERT_TRUE(halt);
    EXPECT_EQ(0u, halt->length);
}

} // namespace
