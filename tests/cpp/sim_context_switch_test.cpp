// The simulated device's configured groups and action lists, and the runtime-data document built from them.
#include "sim/control/sim_context_switch.hpp"
#include "sim_test_env.hpp"

#include "device/download_action_list_command.hpp"

#include "inference_test_helpers.hpp"
#include "kelzort/kelzort.hpp"

#include <memory>

namespace {

using kelzort::sim::ConfiguredGroupRecord;
using Cmd = DownloadActionListCommand;

// halt, then sleep(7)
const std::vector<uint8_t> TWO_ACTIONS = {44, 0, 0, 0, 0, 43, 0, 0, 0, 0, 7, 0, 0, 0};

class ContextSwitchTest : public SimTest {
protected:
    // Opens the simulated device with this id. A failed open is reported as a test failure
    // together with its status, and nullptr is returned, so callers that dereference the result
    // crash on that path.
    std::unique_ptr<kelzort::Device> open(const std::string &id = "0000:01:00.0")
    {
        auto device = kelzort::Device::create(id);
        EXPECT_TRUE(device) << device.status();
        return device ? device.release() : nullptr;
    }

    // Writes the device's record of configured groups directly. The ASSERT only leaves this
    // helper, so the calling test goes on after a failure.
    void configure(const std::vector<ConfiguredGroupRecord> &groups, const std::string &id = "0000:01:00.0")
    {
        ASSERT_EQ(KELZO_SUCCESS, kelzort::sim::record_configured_network_groups(id, groups));
    }
};

// Each record is a name plus its list of dynamic action lists; the device reports one count per
// record, in record order.
TEST_F(ContextSwitchTest, ConfiguredGroupsPersistAndAreReplacedByTheNextConfiguration)
{
    // A fresh simulated device has no record yet, so the count list is present but empty.
    auto device = open();
    auto counts = device->get_number_of_dynamic_contexts_per_network_group();
    ASSERT_TRUE(counts);
    EXPECT_TRUE(counts->empty());

    // "a" carries two action lists (TWO_ACTIONS and an empty one), so it counts 2; "b" carries
    // none, so it counts 0.
    configure({{"a", {TWO_ACTIONS, {}}}, {"b", {}}});
    counts = device->get_number_of_dynamic_contexts_per_network_group();
    ASSERT_TRUE(counts);
    EXPECT_EQ((std::vector<uint8_t>{2, 0}), *counts);

    // Another device object (as in another process) sees the same groups; a new configuration replaces them.
    configure({{"c", std::vector<std::vector<uint8_t>>(1)}});
    // The record for "c", one empty action list, was written after the first device object was
    // opened; this second object reads {1}, not the earlier {2, 0}.
    auto other = open();
    EXPECT_EQ((std::vector<uint8_t>{1}), *other->get_number_of_dynamic_contexts_per_network_group());

    // Devices keep their own configurations.
    use_devices(R"({"devices": [{"id": "0000:01:00.0"}, {"id": "0000:02:00.0"}]})");
    // The second device was never configured, so its list is empty even though the first one holds
    // a record.
    EXPECT_TRUE(open("0000:02:00.0")->get_number_of_dynamic_contexts_per_network_group()->empty());
}

TEST_F(ContextSwitchTest, GroupsAreNumberedInTheOrderAnOpenedDeviceConfiguredThem)
{
    // Builds a Qim from model JSON text. The bytes only live inside the lambda, so the Qim must
    // not need them after creation.
    auto model = [](const std::string &groups) {
        const auto bytes = inference_test::model_bytes("{\"network_groups\": [" + groups + "]}");
        return kelzort::Qim::create(kelzort::MemoryView::create_const(bytes.data(), bytes.size())).release();
    };
    // One group with the given number of dynamic contexts, holding a single network with one
    // 8-wide input and one 8-wide output.
    auto group = [](const std::string &name, int contexts) {
        return "{\"name\": \"" + name + "\", \"dynamic_contexts\": " + std::to_string(contexts) +
               ", \"networks\": [{\"name\": \"" + name + "/n\", \"inputs\": [" +
               inference_test::nc_stream(name + "_in", 8) + "], \"outputs\": [" +
               inference_test::nc_stream(name + "_out", 8) + "]}]}";
    };
    auto first = model(group("a", 1) + ", " + group("b", 2));
    auto second = model(group("c", 3));
    // Opens a new device for each query, so the counts come from the shared record and not from
    // any state the virtual device keeps.
    auto counts = [this]() { return *open()->get_number_of_dynamic_contexts_per_network_group(); };
    {
        auto vdevice = kelzort::VDevice::create().release();
        // "first" adds a (1 context) and b (2); "second" then appends c (3) instead of replacing
        // them.
        ASSERT_TRUE(vdevice->configure(first).has_value());
        ASSERT_TRUE(vdevice->configure(second).has_value());
        // As run2 configures one run after another: each run's group gets the next index.
        EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), counts());
        // An infer model's group too.
        const auto bytes = inference_test::model_bytes("{\"network_groups\": [" + group("d", 4) + "]}");
        auto infer_model = vdevice->create_infer_model(kelzort::MemoryView::create_const(bytes.data(), bytes.size()));
        ASSERT_TRUE(infer_model.has_value());
        ASSERT_TRUE((*infer_model)->configure().has_value());
        EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), counts());
    }
    // Another opened device starts afresh.
    auto vdevice = kelzort::VDevice::create().release();
    // With the earlier virtual device gone, this one's first configuration replaces the record,
    // leaving only c's 3.
    ASSERT_TRUE(vdevice->configure(second).has_value());
    EXPECT_EQ((std::vector<uint8_t>{3}), counts());
}

TEST_F(ContextSwitchTest, DownloadStampsTheTimestampBatch)
{
    configure({{"a", {TWO_ACTIONS}}});
    auto device = open();
    uint32_t base = 0, batch_counter = 0, idle = 0;
    // Group 0, type 1, index 0 is a's first dynamic list. Without a stamped batch set, the
    // returned batch counter is 1.
    auto first = device->download_context_action_list(0, 1, 0, &base, &batch_counter, &idle);
    ASSERT_TRUE(first);
    ASSERT_EQ(TWO_ACTIONS.size(), first->size());
    EXPECT_EQ(1u, batch_counter);

    // After batch 3 is set, the next download of the same list reports 3.
    ASSERT_EQ(KELZO_SUCCESS, device->set_context_action_list_timestamp_batch(3));
    auto third = device->download_context_action_list(0, 1, 0, &base, &batch_counter, &idle);
    ASSERT_TRUE(third);
    EXPECT_EQ(3u, batch_counter);

    // The base, batch counter and idle values the download filled in are passed back so the list
    // can be decoded into timestamped actions.
    auto context = Cmd::decode_context(third->as_view(), base, batch_counter, idle, "dynamic_0");
    ASSERT_TRUE(context) << context.status();
    const auto &actions = (*context)["actions"];
    const auto t0 = actions[0]["timestamp"].get<uint32_t>();
    const auto t1 = actions[1]["timestamp"].get<uint32_t>();
    EXPECT_GT(t1, t0);
    EXPECT_GE(t0, 3000000u);
    // The payloads are the configured ones; only the timestamps were stamped.
    EXPECT_EQ(7u, actions[1]["data"]["sleep_time"].get<uint32_t>());
    EXPECT_TRUE(std::equal(TWO_ACTIONS.begin() + 10, TWO_ACTIONS.end(), third->data() + 10));
}

TEST_F(ContextSwitchTest, DownloadRefusesWhatTheDeviceDoesNotHave)
{
    configure({{"a", {TWO_ACTIONS}}});
    auto device = open();
    uint32_t base = 0, batch_counter = 0, idle = 0;
    struct Case {
        uint32_t group;
        uint8_t type;
        uint16_t index;
    };
    // Each case steps outside the record: group 1 when only "a" exists, dynamic index 1 when "a"
    // has one list, type 4, index 1 of type 3, and the largest group number.
    for (const auto &c : {Case{1, 3, 0}, Case{0, 1, 1}, Case{0, 4, 0}, Case{0, 3, 1}, Case{UINT32_MAX, 0, 0}}) {
        EXPECT_EQ(
            KELZO_INVALID_ARGUMENT,
            device->download_context_action_list(c.group, c.type, c.index, &base, &batch_counter, &idle).status());
    }
    // The list is 14 bytes, so a buffer limit of 13 is one byte short.
    EXPECT_EQ(KELZO_INSUFFICIENT_BUFFER,
              device->download_context_action_list(0, 1, 0, &base, &batch_counter, &idle, 13).status());
    // The three output pointers are required; null for them is refused.
    EXPECT_EQ(KELZO_INVALID_ARGUMENT,
              device->download_context_action_list(0, 1, 0, nullptr, nullptr, nullptr).status());
}

TEST_F(ContextSwitchTest, BuiltInContextsDecode)
{
    configure({{"a", {}}, {"b", {}}});
    auto device = open();
    for (uint32_t group = 0; group < 2; ++group) {
        // Types 0, 2 and 3 decode even for groups that have no dynamic lists.
        for (uint8_t type : {0, 2, 3}) {
            auto context = Cmd::parse_context(*device, group, type, 0, "x");
            ASSERT_TRUE(context) << context.status();
            EXPECT_FALSE((*context)["actions"].is_null());
        }
    }
}

TEST_F(ContextSwitchTest, NetworkGroupDocument)
{
    configure({{"a", {TWO_ACTIONS, {}}}, {"b", {}}});
    auto device = open();

    auto groups = Cmd::parse_network_groups(*device, {});
    ASSERT_TRUE(groups) << groups.status();
    ASSERT_EQ(2u, groups->size());
    // Each group's entry is an array of runs; [0] is the run built from the device alone.
    const auto &first = (*groups)[0][0];
    // With no run data, batch size, activation times and fps are -1, while the id is the group's
    // index.
    EXPECT_EQ(R"([-1,-1,-1,0,-1])", nlohmann::ordered_json::array(
                                        {first["batch_size"], first["mean_activation_time_ms"],
                                         first["mean_deactivation_time_ms"], first["network_group_id"], first["fps"]})
                                        .dump());
    std::vector<std::string> names;
    for (const auto &context : first["contexts"]) {
        names.push_back(context["context_name"]);
    }
    // "a" has two dynamic lists, so it gets five contexts, with the dynamic ones named in list
    // order between preliminary and batch_switching.
    EXPECT_EQ((std::vector<std::string>{"activation", "preliminary", "dynamic_0", "dynamic_1", "batch_switching"}),
              names);
    // dynamic_1 is a's empty list, so it decodes to null actions.
    EXPECT_TRUE(first["contexts"][3]["actions"].is_null());
    // "b" has no dynamic lists and keeps only the three built-in contexts.
    EXPECT_EQ(3u, (*groups)[1][0]["contexts"].size());
    EXPECT_EQ(1u, (*groups)[1][0]["network_group_id"].get<unsigned>());

    // An index beyond the device's groups is refused before the count list is read.
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, Cmd::parse_network_group(*device, nullptr, 2).status());

    // A run appended to the document keeps the object's key order.
    nlohmann::ordered_json document = {{"runs", nullptr}};
    // Appends one run with batch size 8 and fps 123.5 to the document's "runs".
    ASSERT_EQ(KELZO_SUCCESS, Cmd::execute(*device, nullptr, 8, document, 123.5, 1));
    ASSERT_EQ(1u, document["runs"].size());
    EXPECT_EQ(
        R"(["batch_size","mean_activation_time_ms","mean_deactivation_time_ms","network_group_id","fps","contexts"])",
        [&] {
            nlohmann::ordered_json keys = nlohmann::ordered_json::array();
            for (const auto &item : document["runs"][0].items()) {
                keys.push_back(item.key());
            }
            return keys.dump();
        }());
    EXPECT_EQ(8u, document["runs"][0]["batch_size"].get<unsigned>());
    EXPECT_EQ(123.5, document["runs"][0]["fps"].get<double>());
    // The same call with 2 as the last argument is refused, and the runs array stays at one entry.
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, Cmd::execute(*device, nullptr, 8, document, 1.0, 2));
    EXPECT_EQ(1u, document["runs"].size());
}

TEST_F(ContextSwitchTest, ClockCycleFollowsTheArchitecture)
{
    // The first device's extended information query fails with status 8; the case table below
    // still expects 200 MHz for it.
    use_devices(R"({"devices": [
        {"id": "0000:01:00.0", "architecture": "KELZO9H", "clock_hz": 1999999,
         "faults": [{"operation": "get_extended_device_information", "status": 8}]},
        {"id": "0000:02:00.0", "architecture": "KELZO4", "clock_hz": 1999999},
        {"id": "0000:03:00.0", "architecture": "KELZO4L", "clock_hz": 400000000}]})");
    struct Case {
        const char *id;
        unsigned mhz;
    };
    // The same clock_hz of 1999999 gives 200 on the first architecture and 0 on the second, so the
    // reported value depends on the architecture.
    for (const auto &c : {Case{"0000:01:00.0", 200}, Case{"0000:02:00.0", 0}, Case{"0000:03:00.0", 200}}) {
        auto device = open(c.id);
        auto document = Cmd::init_json_object(*device, "");
        ASSERT_TRUE(document) << c.id;
        EXPECT_EQ(c.mhz, (*document)["clock_cycle_MHz"].get<unsigned>()) << c.id;
        // An empty model path leaves "qim" as an empty object.
        EXPECT_EQ("{}", (*document)["qim"].dump());
    }
}

TEST_F(ContextSwitchTest, QimMetadata)
{
    const auto path = std::string(KELZORT_SOURCE_DIR) + "/examples/single_network.qim";
    auto metadata = Cmd::parse_qim_metadata(path);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(path, (*metadata)["path"]);
    // An MD5 hex digest is 32 characters.
    EXPECT_EQ(32u, (*metadata)["file_hash"].get<std::string>().size());

    // A file that is not a model is refused with 8 before any digest is taken.
    EXPECT_EQ(KELZO_INTERNAL_FAILURE, Cmd::parse_qim_metadata(m_folder.file("not.qim", "hello")).status());
    // The digest of a known text.
    EXPECT_EQ("5d41402abc4b2a76b9719d911017c592", *Cmd::calc_md5_hexdigest(m_folder.file("hello.txt", "hello")));
}

TEST_F(ContextSwitchTest, WriteJsonLeavesNoHalfFile)
{
    const nlohmann::ordered_json document = {{"version", "2.0"}, {"runs", nlohmann::ordered_json::array()}};
    const auto path = m_dir + "/out.json";
    // The indent of 4 and the trailing newline are part of the expected text below.
    ASSERT_EQ(KELZO_SUCCESS, Cmd::write_json(document, path, 4));
    std::ifstream file(path);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ("{\n    \"version\": \"2.0\",\n    \"runs\": []\n}\n", text);

    // A missing parent folder fails the write instead of creating the folder.
    EXPECT_EQ(KELZO_INTERNAL_FAILURE, Cmd::write_json(document, m_dir + "/missing/out.json", 4));
    // A folder in the way: the write fails and nothing is left beside it.
    ASSERT_EQ(0, ::mkdir((m_dir + "/taken.json").c_str(), 0700));
    EXPECT_EQ(KELZO_INTERNAL_FAILURE, Cmd::write_json(document, m_dir + "/taken.json", 4));
    // Counts the folder's entries whose names contain "tmp"; the shell test exits 0 only when
    // there are none, so no temporary file was left behind.
    EXPECT_EQ(0, std::system(("test $(ls -A '" + m_dir + "' | grep -c tmp) -eq 0").c_str()));

    // Text that is not UTF-8 fails the write; no file appears.
    const nlohmann::ordered_json bad = {{"qim", {{"path", "/tmp/\xFF.qim"}}}};
    EXPECT_EQ(KELZO_INTERNAL_FAILURE, Cmd::write_json(bad, m_dir + "/bad.json", 4));
    // access fails, so bad.json does not exist.
    EXPECT_NE(0, ::access((m_dir + "/bad.json").c_str(), F_OK));
}

TEST_F(ContextSwitchTest, ARecordThatIsNotUtf8IsRefusedAndTheStateKept)
{
    configure({{"a", {}}});
    // Captures stderr so the refusal's message can be checked.
    testing::internal::CaptureStderr();
    // "\xC3(" is a lead byte followed by a non-continuation byte, which is invalid UTF-8.
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, kelzort::sim::record_configured_network_groups("0000:01:00.0", {{"\xC3(", {}}}));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("cannot record"));
    // The record written before, "a" with no lists, is still in place.
    EXPECT_EQ((std::vector<uint8_t>{0}), *open()->get_number_of_dynamic_contexts_per_network_group());
}

} // namespace
