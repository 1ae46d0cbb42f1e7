/*
 * Checks that the model-file loader accepts the committed examples and refuses broken files and
 * paths with a one-line message that names the problem. The examples' JSON sources, read through
 * model::from_json, are the reference: serializing one must give the committed .qim byte for byte.
 * Most refusal cases edit a ModelDescription or a body and wrap it with model::serialize or
 * with_body, which write a correct header and checksum, so the check under test is the one that
 * fails. The load helper captures stderr around every in-memory load so a case can match both the
 * status and the loader's text. The file also covers serialize_loadable's body limit and
 * from_json's defaults and errors.
 */
#include "kelzort/model_description.hpp"
#include "kelzort/qim.hpp"
#include "qim_test_helpers.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace kelzort;
using namespace qim_test;

namespace {

// Loads from memory with stderr captured. The text goes to stderr_text only when one is given, but
// the capture is always ended, so the next capture in the same test starts clean.
Expected<Qim> load(const std::vector<uint8_t> &bytes, std::string *stderr_text = nullptr)
{
    // Capture starts before create so that the loader's error line, written during the call, lands
    // in the captured text and not on the console.
    testing::internal::CaptureStderr();
    auto qim = Qim::create(MemoryView::create_const(bytes.data(), bytes.size()));
    const std::string text = testing::internal::GetCapturedStderr();
    if (nullptr != stderr_text) {
        *stderr_text = text;
    }
    return qim;
}

// Reads the example's JSON source into a description. A parse failure fails the current test and
// shows the parser's error text.
model::ModelDescription example_description(const std::string &name)
{
    std::string error;
    auto description = model::from_json(read_text(example_path(name, ".json")), &error);
    EXPECT_TRUE(description.has_value()) << error;
    return description.release();
}

} // namespace

// For each example the committed .qim must equal what serialize makes of its JSON source. Loading
// that file and serializing the result must give the same bytes again, so the loader keeps every
// field the encoding carries.
TEST(Qim, ExamplesMatchTheirSourcesAndRoundTrip)
{
    for (const auto &name : example_names()) {
        SCOPED_TRACE(name);
        const auto file = read_bytes(example_path(name, ".qim"));
        ASSERT_FALSE(file.empty());
        // Keeps each committed example under 100 KiB.
        EXPECT_LT(file.size(), 100u * 1024u);
        // The committed file is exactly what the composer makes of the committed source.
        EXPECT_EQ(file, model::serialize(example_description(name)));

        auto qim = Qim::create(example_path(name, ".qim"));
        ASSERT_TRUE(qim.has_value());
        // Byte equality after the round trip shows that no field was dropped or changed on load.
        EXPECT_EQ(file, model::serialize(qim->description()));
        // Every loaded group must carry a positive frame rate and latency, which a run relies on
        // for pacing.
        for (const auto &group : qim->network_groups()) {
            EXPECT_GT(group.frame_rate_fps, 0.0);
            EXPECT_GT(group.hw_latency_us, 0u);
        }
    }
}

// Reads single_network and checks each field a run uses: group lookup, rate and latency, stream
// shapes and formats, frame sizes, quantization and name mappings.
TEST(Qim, SingleNetworkCarriesWhatARunNeeds)
{
    auto qim = Qim::create(example_path("single_network", ".qim"));
    ASSERT_TRUE(qim.has_value());
    EXPECT_EQ(std::vector<std::string>{"classifier"}, qim->get_network_groups_names());
    const model::NetworkGroup *group = qim->find_network_group("classifier");
    ASSERT_NE(nullptr, group);
    // Lookup is by exact name, so "classifier2" finds nothing even though it begins with
    // "classifier".
    EXPECT_EQ(nullptr, qim->find_network_group("classifier2"));
    EXPECT_DOUBLE_EQ(120.0, group->frame_rate_fps);
    EXPECT_EQ(3500u, group->hw_latency_us);
    EXPECT_EQ(1u, group->dynamic_contexts.size());
    ASSERT_EQ(1u, group->networks.size());
    const model::Network &net = group->networks[0];
    EXPECT_EQ("classifier/classifier", net.name);
    ASSERT_EQ(1u, net.inputs.size());
    const model::Stream &in = net.inputs[0];
    EXPECT_EQ(224u, in.hw_shape.height);
    EXPECT_EQ(224u, in.hw_shape.width);
    EXPECT_EQ(3u, in.hw_shape.features);
    EXPECT_EQ(model::FORMAT_TYPE_UINT8, in.hw_format.type);
    EXPECT_EQ(model::FORMAT_ORDER_NHWC, in.hw_format.order);
    // A UINT8 NHWC frame is one byte per element: 224 × 224 × 3 = 150528 bytes.
    EXPECT_EQ(224u * 224u * 3u, in.frame_size);
    EXPECT_EQ(model::DIRECTION_H2D, in.direction);

    ASSERT_EQ(1u, net.outputs.size());
    const model::Stream &out = net.outputs[0];
    EXPECT_EQ(model::DIRECTION_D2H, out.direction);
    EXPECT_EQ(1000u, out.frame_size);
    EXPECT_FLOAT_EQ(0.0625f, out.quant.qp_scale);
    EXPECT_FLOAT_EQ(12.0f, out.quant.qp_zp);
    EXPECT_EQ("classifier/softmax1", out.vstream.name);
    EXPECT_EQ(model::FORMAT_TYPE_FLOAT32, out.vstream.format.type);
    EXPECT_EQ(model::FORMAT_ORDER_NC, out.vstream.format.order);
    // An input and an output may not share a sys index; the "duplicate stream index" case below
    // refuses this.
    EXPECT_NE(in.sys_index, out.sys_index);

    // Mapping 1 belongs to the output. It ties the vstream to its device stream fc1 and to the
    // original name "probabilities".
    ASSERT_EQ(2u, net.name_mappings.size());
    EXPECT_EQ("classifier/softmax1", net.name_mappings[1].vstream_name);
    EXPECT_EQ(std::vector<std::string>{"classifier/fc1"}, net.name_mappings[1].stream_names);
    EXPECT_EQ(std::vector<std::string>{"probabilities"}, net.name_mappings[1].original_names);
}

// Checks an NMS output: the multi-context group's action lists, the NMS parameters and the frame
// size derived from them.
TEST(Qim, NmsOutputDescribesClassesAndBoxes)
{
    auto qim = Qim::create(example_path("nms_output", ".qim"));
    ASSERT_TRUE(qim.has_value());
    const auto &group = qim->network_groups().at(0);
    EXPECT_TRUE(group.is_multi_context);
    ASSERT_EQ(2u, group.dynamic_contexts.size());
    // enable_nms (5 + 7 bytes), then wait_for_nms_idle (5 + 6 bytes)
    const auto &list = group.dynamic_contexts[0].action_list;
    // Two actions of 5 + 7 and 5 + 6 bytes give 23 bytes. The second action therefore starts at
    // offset 12, and list[0] and list[12] are the first bytes of each.
    ASSERT_EQ(23u, list.size());
    EXPECT_EQ(34u, list[0]);
    EXPECT_EQ(26u, list[12]);
    const model::Stream &out = group.networks.at(0).outputs.at(0);
    EXPECT_EQ(model::FORMAT_ORDER_NMS, out.hw_format.order);
    ASSERT_TRUE(out.nms.has_value());
    EXPECT_EQ(80u, out.nms->number_of_classes);
    EXPECT_EQ(100u, out.nms->max_bboxes_per_class);
    EXPECT_EQ(8u, out.nms->bbox_size);
    // 80 classes × (2 + 100 boxes × 8 bytes) = 80 × 802 = 64160 bytes.
    EXPECT_EQ(80u * (2u + 100u * 8u), out.frame_size);
    EXPECT_EQ(model::FORMAT_ORDER_NMS, out.vstream.format.order);
    // The NMS vstream shape puts the class count in height and the per-class box limit in width.
    EXPECT_EQ(80u, out.vstream.shape.height);
    EXPECT_EQ(100u, out.vstream.shape.width);
}

// Networks within a group and groups within a file must come back in file order.
TEST(Qim, SeveralNetworksAndGroupsKeepTheirOrder)
{
    auto pair = Qim::create(example_path("two_networks", ".qim"));
    ASSERT_TRUE(pair.has_value());
    const auto &networks = pair->network_groups().at(0).networks;
    ASSERT_EQ(2u, networks.size());
    EXPECT_EQ("pair/detector", networks[0].name);
    EXPECT_EQ("pair/embedder", networks[1].name);
    EXPECT_EQ(2u, networks[0].outputs.size());
    EXPECT_EQ(112u * 112u, networks[1].inputs[0].frame_size); // NHW: height x width

    auto groups = Qim::create(example_path("two_groups", ".qim"));
    ASSERT_TRUE(groups.has_value());
    EXPECT_EQ((std::vector<std::string>{"segmenter", "depth"}), groups->get_network_groups_names());
    // The second group's first output frame is 64 × 64 × 2 = 8192 bytes.
    EXPECT_EQ(64u * 64u * 2u, groups->network_groups()[1].networks[0].outputs[0].frame_size);
}

// A Qim made from memory must keep working after its source buffer has been zeroed and freed.
TEST(Qim, CreateFromMemoryKeepsNoReferenceToTheBytes)
{
    auto bytes = read_bytes(example_path("single_network", ".qim"));
    auto qim = load(bytes);
    ASSERT_TRUE(qim.has_value());
    // Zeroing comes first, so a Qim still pointing into the buffer would read zeros even if
    // shrink_to_fit kept the storage.
    std::fill(bytes.begin(), bytes.end(), 0);
    bytes.clear();
    bytes.shrink_to_fit();
    EXPECT_EQ("classifier", qim->network_groups()[0].name);
    // release moves the Qim out of the Expected. The moved value must still answer from its own
    // data.
    Qim moved = qim.release();
    EXPECT_EQ("classifier", moved.get_network_groups_names().at(0));
}

// A group name with multi-byte UTF-8 sequences must survive serialize and load byte for byte.
TEST(Qim, NamesInAnyScriptAreKept)
{
    auto description = example_description("single_network");
    const std::string name = "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD"; // 2, 3 and 4 bytes
    description.network_groups[0].name = name;
    auto qim = load(model::serialize(description));
    ASSERT_TRUE(qim.has_value());
    EXPECT_EQ(name, qim->get_network_groups_names().at(0));
}

// Each malformed file must be refused with KELZO_INVALID_QIM and exactly one stderr line holding
// the expected word.
TEST(Qim, BadHeadersAndContainersAreRefused)
{
    const auto good = read_bytes(example_path("single_network", ".qim"));
    const auto body = body_of(good);
    auto flipped = good;
    // Flipping a single bit leaves the header's magic, version and length intact, so only the
    // checksum can catch it.
    flipped[good.size() / 2] ^= 0x10;
    auto wrong_magic = good;
    wrong_magic[0] = 'X';
    auto huge_length = good;
    // The 8-byte body-length field at offset 8 is set to all ones. The loader must report that it
    // exceeds the limit rather than act on it.
    put_le(huge_length, 8, 0xFFFFFFFFFFFFFFFFull, 8);
    const std::string text = "network_groups: classifier\nthis is not a model file\n";
    // The trailing byte is placed inside the body and rewrapped, so length and checksum cover it
    // and the body parser must notice the leftover byte.
    auto trailing_body = body;
    trailing_body.push_back(0);
    // Here the header still gives the old length, so the extra byte lies after the declared body.
    auto trailing_file = good;
    trailing_file.push_back(0);

    const struct {
        const char *label;
        std::vector<uint8_t> bytes;
        const char *message;
    } cases[] = {
        {"empty", {}, "empty"},
        {"wrong magic", wrong_magic, "magic"},
        {"text file", std::vector<uint8_t>(text.begin(), text.end()), "magic"},
        {"magic only", std::vector<uint8_t>(good.begin(), good.begin() + 4), "truncated header"},
        {"other version", with_body(body, 2), "version 2"},
        {"version zero", with_body(body, 0), "version 0"},
        {"flipped body byte", flipped, "checksum"},
        {"huge body length", huge_length, "exceeds"},
        {"bytes after the body", trailing_file, "after the body"},
        {"trailing bytes inside the body", with_body(trailing_body), "trailing"},
        {"empty body", with_body({}), "truncated"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::string message;
        auto qim = load(c.bytes, &message);
        EXPECT_EQ(KELZO_INVALID_QIM, qim.status());
        EXPECT_NE(std::string::npos, message.find(c.message)) << message;
        // Exactly one newline means one message line per refusal, however deep the failure lies.
        EXPECT_EQ(1, std::count(message.begin(), message.end(), '\n')) << message;
    }
}

// Every proper prefix of a valid file, from 0 bytes to size − 1, must be refused.
TEST(Qim, EveryTruncationIsRefused)
{
    const auto good = read_bytes(example_path("single_network", ".qim"));
    const auto body = body_of(good);
    for (size_t length = 0; length < good.size(); length++) {
        auto qim = load(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length)));
        EXPECT_EQ(KELZO_INVALID_QIM, qim.status()) << length;
    }
    // The same with the header re-fixed, so that the body reader meets every cut.
    for (size_t length = 0; length < body.size(); length++) {
        std::string message;
        // Each cut body is rewrapped with a correct length and checksum, so it passes the header
        // checks and the body reader itself must report "truncated".
        auto qim =
            load(with_body(std::vector<uint8_t>(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(length))),
                 &message);
        EXPECT_EQ(KELZO_INVALID_QIM, qim.status()) << length;
        EXPECT_NE(std::string::npos, message.find("truncated")) << length << ": " << message;
    }
}

// Writes oversized counts and lengths at known body offsets. Each must be refused with a message,
// not trusted for reading or sizing.
TEST(Qim, HugeCountsAndLengthsAreRefusedBeforeAllocating)
{
    const auto body = body_of(read_bytes(example_path("single_network", ".qim")));
    // Layout of this example's body: group count @0, name length @4 ("classifier"), frame rate @16,
    // latency @24, multi-context @28, context count @29, first action-list length @33, network count @37.
    ASSERT_EQ(10u, body[4]);
    ASSERT_EQ(1u, body[29]);
    ASSERT_EQ(1u, body[37]);
    const struct {
        const char *label;
        size_t offset;
        uint64_t value;
        size_t width;
    } cases[] = {
        {"group count", 0, 0xFFFFFFFFu, 4},
        {"group count that cannot fit", 0, 64, 4},
        {"name length", 4, 0xFFFF, 2},
        {"name length just over the limit", 4, 128, 2},
        {"multi-context flag", 28, 7, 1},
        {"context count", 29, 0xFFFFFFFFu, 4},
        {"action list length", 33, 0xFFFFFFF0u, 4},
        {"action list longer than the file", 33, 4096, 4},
        {"network count", 37, 0x10000000u, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        auto mutated = body;
        put_le(mutated, c.offset, c.value, c.width);
        std::string message;
        EXPECT_EQ(KELZO_INVALID_QIM, load(with_body(mutated), &message).status());
        EXPECT_FALSE(message.empty());
    }
}

// Each edit is applied to a fresh copy of single_network and written by the plain serializer,
// which gives a correct header. The loader's consistency checks must then refuse it with the
// listed text.
TEST(Qim, InconsistentDescriptionsAreRefused)
{
    using Edit = std::function<void(model::ModelDescription &)>;
    // Returns a reference to the first input so that each edit writes into the description in
    // place.
    auto input = [](model::ModelDescription &d) -> model::Stream & {
        return d.network_groups[0].networks[0].inputs[0];
    };
    const struct {
        const char *label;
        Edit edit;
        const char *message;
    } cases[] = {
        {"no groups", [](model::ModelDescription &d) { d.network_groups.clear(); }, "group count"},
        {"frame size mismatch", [&](model::ModelDescription &d) { input(d).frame_size += 1; }, "frame size"},
        {"zero dimension", [&](model::ModelDescription &d) { input(d).hw_shape.width = 0; }, "zero"},
        {"unknown order", [&](model::ModelDescription &d) { input(d).hw_format.order = 21; }, "order"},
        {"auto hardware type", [&](model::ModelDescription &d) { input(d).hw_format.type = 0; }, "type"},
        {"bad flags", [&](model::ModelDescription &d) { input(d).hw_format.flags = 1; }, "flags"},
        {"NMS order without NMS", [&](model::ModelDescription &d) { input(d).hw_format.order = 9; }, "NMS"},
        {"wrong direction", [&](model::ModelDescription &d) { input(d).direction = 1; }, "direction"},
        {"name too long", [&](model::ModelDescription &d) { input(d).name = std::string(128, 'a'); }, "127"},
        {"name with NUL", [&](model::ModelDescription &d) { input(d).name = std::string("a\0b", 3); }, "NUL"},
        {"empty name", [](model::ModelDescription &d) { d.network_groups[0].name.clear(); }, "empty"},
        {"group name not UTF-8", [](model::ModelDescription &d) { d.network_groups[0].name = "g\xFF"; }, "UTF-8"},
        {"cut sequence", [](model::ModelDescription &d) { d.network_groups[0].networks[0].name = "n\xE2\x82"; },
         "UTF-8"},
        {"overlong slash", [&](model::ModelDescription &d) { input(d).name = "a\xC0\xAF"; }, "UTF-8"},
        {"surrogate", [&](model::ModelDescription &d) { input(d).vstream.name = "\xED\xA0\x80"; }, "UTF-8"},
        {"above U+10FFFF",
         [](model::ModelDescription &d) {
             d.network_groups[0].networks[0].name_mappings[0].original_names = {"\xF4\x90\x80\x80"};
         },
         "UTF-8"},
        {"NaN frame rate", [](model::ModelDescription &d) { d.network_groups[0].frame_rate_fps = std::nan(""); },
         "frame_rate_fps nan"},
        // A period of 1e300 s overflows the pacing clock.
        {"tiny frame rate", [](model::ModelDescription &d) { d.network_groups[0].frame_rate_fps = 1e-300; },
         "frame_rate_fps 1e-300"},
        {"frame rate too high", [](model::ModelDescription &d) { d.network_groups[0].frame_rate_fps = 2e6; },
         "frame_rate_fps 2e+06"},
        {"latency too long", [](model::ModelDescription &d) { d.network_groups[0].hw_latency_us = 10000001; },
         "hw_latency_us 10000001"},
        {"zero vstream dimension", [&](model::ModelDescription &d) { input(d).vstream.shape.features = 0; },
         "vstream shape [224, 224, 0] has a zero dimension"},
        // 8 device bytes, yet a host frame of petabytes (4 GiB once cut to 32 bits).
        {"huge vstream",
         [](model::ModelDescription &d) {
             // 65535³ = 281,462,092,005,375 elements, far above the 1073741824-byte host frame
             // limit.
             auto &out = d.network_groups[0].networks[0].outputs[0];
             out.vstream.shape = model::ImageShape{65535, 65535, 65535};
         },
         "vstream shape [65535, 65535, 65535] makes a host frame larger than 1073741824 bytes"},
        {"duplicate stream name",
         [](model::ModelDescription &d) {
             auto &n = d.network_groups[0].networks[0];
             n.outputs[0].name = n.inputs[0].name;
         },
         "duplicate stream"},
        {"duplicate stream index",
         [](model::ModelDescription &d) {
             auto &n = d.network_groups[0].networks[0];
             n.outputs[0].sys_index = n.inputs[0].sys_index;
         },
         "index"},
        {"mapping to an unknown stream",
         [](model::ModelDescription &d) {
             d.network_groups[0].networks[0].name_mappings[0].stream_names.push_back("nowhere");
         },
         "unknown stream"},
        {"mapping of an unknown vstream",
         [](model::ModelDescription &d) { d.network_groups[0].networks[0].name_mappings[0].vstream_name = "x"; },
         "no vstream"},
        {"network without outputs", [](model::ModelDescription &d) { d.network_groups[0].networks[0].outputs.clear(); },
         "at least one"},
        {"duplicate group", [](model::ModelDescription &d) { d.network_groups.push_back(d.network_groups[0]); },
         "duplicate"},
        // One virtual stream has one direction, shape and format, whatever feeds it.
        {"outputs of different shapes behind one vstream",
         [](model::ModelDescription &d) {
             // The copy gets its own name, index and a consistent 10-byte frame [1, 1, 10]. Added
             // to the existing vstream's mapping, it leaves only the shape mismatch behind one
             // vstream.
             auto &n = d.network_groups[0].networks[0];
             auto second = n.outputs[0];
             second.name = "classifier/fc2";
             second.sys_index = 2;
             second.hw_shape.features = second.vstream.shape.features = second.frame_size = 10;
             n.outputs.push_back(second);
             n.name_mappings[1].stream_names.push_back(second.name);
         },
         "network group 'classifier': vstream 'classifier/softmax1' is fed by streams 'classifier/fc1' [1, 1, 1000] "
         "and 'classifier/fc2' [1, 1, 10] of different shapes"},
        {"an input and an output vstream of one name",
         [](model::ModelDescription &d) {
             // Gives the output's vstream the input's vstream name, so one vstream would have both
             // directions.
             auto &n = d.network_groups[0].networks[0];
             n.outputs[0].vstream.name = n.inputs[0].vstream.name;
         },
         "vstream 'classifier/input_layer1' is fed by input stream 'classifier/input_layer1' and output stream "
         "'classifier/fc1'"},
        {"a mapping of an input and an output stream",
         [](model::ModelDescription &d) {
             // The input's mapping also lists the output stream fc1, mixing directions in one
             // mapping.
             d.network_groups[0].networks[0].name_mappings[0].stream_names.push_back("classifier/fc1");
         },
         "mapping 'classifier/input_layer1': names input stream 'classifier/input_layer1' and output stream "
         "'classifier/fc1'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        auto description = example_description("single_network");
        // The description is copied per case, so one edit never leaks into the next.
        c.edit(description);
        std::string message;
        EXPECT_EQ(KELZO_INVALID_QIM, load(model::serialize(description), &message).status());
        EXPECT_NE(std::string::npos, message.find(c.message)) << message;
    }
}

// serialize_loadable must accept a body exactly at MAX_BODY_SIZE and refuse one byte more with the
// loader's wording. It must also refuse an invalid description for the loader's reason.
TEST(Qim, TheCheckedWriterRefusesExactlyWhatTheLoaderRefuses)
{
    // 1024 full action lists are exactly the body limit; the rest of the model takes the last list's room.
    const auto base = example_description("single_network").network_groups[0];
    model::ModelDescription description;
    // 67108864 / 1024 lists means MAX_ACTION_LIST_BYTES is 65536. One context is added per loop
    // turn.
    for (size_t list = 0; list < model::MAX_BODY_SIZE / model::MAX_ACTION_LIST_BYTES; list++) {
        auto &groups = description.network_groups;
        // A new group starts once the current one holds MAX_DYNAMIC_CONTEXTS. Each new group gets
        // a unique group and network name, since duplicate groups are refused.
        if (groups.empty() || (model::MAX_DYNAMIC_CONTEXTS == groups.back().dynamic_contexts.size())) {
            groups.push_back(base);
            groups.back().name = "g" + std::to_string(groups.size());
            groups.back().networks[0].name = groups.back().name + "/n";
            // The copied base's own contexts are cleared so that only the empty ones added here
            // count.
            groups.back().dynamic_contexts.clear();
        }
        groups.back().dynamic_contexts.emplace_back();
    }
    // With every list empty, rest is the size of everything in the body except list bytes.
    const size_t rest = model::serialize(description).size() - sim::QIM_HEADER_SIZE;
    ASSERT_LT(rest, model::MAX_ACTION_LIST_BYTES);
    for (auto &group : description.network_groups) {
        for (auto &context : group.dynamic_contexts) {
            context.action_list.assign(model::MAX_ACTION_LIST_BYTES, 0xA5);
        }
    }
    auto &last = description.network_groups.back().dynamic_contexts.back().action_list;
    // Filling all lists and then cutting rest bytes from the last one makes the body rest + 1024 ×
    // 65536 − rest = 67108864 bytes exactly.
    last.resize(last.size() - rest);

    std::string error;
    auto at_limit = model::serialize_loadable(description, &error);
    ASSERT_TRUE(at_limit.has_value()) << error;
    EXPECT_EQ(sim::QIM_HEADER_SIZE + model::MAX_BODY_SIZE, at_limit->size());

    // One more byte makes the body 67108865 bytes, which the message must name exactly.
    last.push_back(0);
    auto past_limit = model::serialize_loadable(description, &error);
    EXPECT_EQ(KELZO_INVALID_QIM, past_limit.status());
    EXPECT_EQ("body length 67108865 exceeds the limit of 67108864 bytes", error);

    // An invalid description fails with the loader's reason too.
    description = example_description("single_network");
    description.network_groups[0].networks[0].inputs[0].frame_size++;
    EXPECT_EQ(KELZO_INVALID_QIM, model::serialize_loadable(description, &error).status());
    EXPECT_NE(std::string::npos, error.find("frame size")) << error;
}

// Paths that cannot be opened must fail with KELZO_OPEN_FILE_FAILURE. Files that open but are not
// models must fail with KELZO_INVALID_QIM. In both cases the message names the path and the
// reason.
TEST(Qim, PathsThatAreNotModelFilesFailCleanly)
{
    const test_support::TempFolder folder;
    const std::string text_path = folder.file("notes.qim", "just some text\n");
    // Creates a zero-length file, which must reach the loader and be refused as empty.
    const std::string empty_path = folder.file("empty.qim");

    const struct {
        std::string path;
        kelzo_status status;
        const char *message;
    } cases[] = {
        {folder.path() + "/missing.qim", KELZO_OPEN_FILE_FAILURE, "No such file"},
        {folder.path(), KELZO_OPEN_FILE_FAILURE, "directory"},
        {"/dev/null", KELZO_OPEN_FILE_FAILURE, "regular"},
        {text_path, KELZO_INVALID_QIM, "magic"},
        {empty_path, KELZO_INVALID_QIM, "empty"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        testing::internal::CaptureStderr();
        auto qim = Qim::create(c.path);
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.status, qim.status());
        EXPECT_NE(std::string::npos, message.find(c.path)) << message;
        EXPECT_NE(std::string::npos, message.find(c.message)) << message;
    }
}

// from_json fills omitted fields and refuses errors with KELZO_INVALID_ARGUMENT and a message
// naming the problem.
TEST(ModelJson, FillsDefaultsAndRefusesMistakes)
{
    const std::string minimal = R"({"network_groups": [{"name": "g", "networks": [{"name": "g/n",
        "inputs": [{"name": "g/in", "shape": [2, 3, 4], "format": {"type": "UINT16", "order": "NHWC"}}],
        "outputs": [{"name": "g/out", "shape": [1, 1, 5], "format": {"type": 3, "order": 6}}]}]}]})";
    std::string error;
    auto d = model::from_json(minimal, &error);
    ASSERT_TRUE(d.has_value()) << error;
    const auto &g = d->network_groups[0];
    // A missing frame rate defaults to 0.0.
    EXPECT_EQ(0.0, g.frame_rate_fps);
    // UINT16 at 2 × 3 × 4 gives 24 elements × 2 bytes = 48. The output's 1 × 1 × 5 elements give
    // 20.
    EXPECT_EQ(48u, g.networks[0].inputs[0].frame_size);
    EXPECT_EQ(20u, g.networks[0].outputs[0].frame_size);
    // A missing vstream name takes the stream's own name.
    EXPECT_EQ("g/in", g.networks[0].inputs[0].vstream.name);
    // Without explicit indices the output, the second stream, gets sys_index 1.
    EXPECT_EQ(1u, g.networks[0].outputs[0].sys_index);

    const struct {
        const char *label;
        std::string from;
        std::string to;
        const char *message;
    } cases[] = {
        {"not JSON", "{\"network_groups\"", "{", "not valid JSON"},
        {"unknown key", "\"shape\": [2, 3, 4]", "\"shap\": [2, 3, 4]", "unknown key \"shap\""},
        {"unknown order", "\"NHWC\"", "\"NHWZ\"", "unknown value \"NHWZ\""},
        {"negative dimension", "[2, 3, 4]", "[2, -3, 4]", "non-negative"},
        {"short shape", "[2, 3, 4]", "[2, 3]", "[height, width, features]"},
        {"zero frame", "[2, 3, 4]", "[2, 0, 4]", "frame size"},
        {"NMS order without nms", "\"order\": 6", "\"order\": 9", "nms"},
        {"missing outputs", "\"outputs\"", "\"outputz\"", "unknown key"},
        {"duplicate stream", "\"g/out\"", "\"g/in\"", "duplicate stream"},
    };
    // Each case replaces the first occurrence of from with to in the minimal text. The assert
    // stops the case if the pattern is absent, so a stale pattern can never pass unseen.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::string text = minimal;
        const size_t at = text.find(c.from);
        ASSERT_NE(std::string::npos, at);
        text.replace(at, c.from.size(), c.to);
        error.clear();
        EXPECT_EQ(KELZO_INVALID_ARGUMENT, model::from_json(text, &error).status());
        EXPECT_NE(std::string::npos, error.find(c.message)) << error;
    }
}
