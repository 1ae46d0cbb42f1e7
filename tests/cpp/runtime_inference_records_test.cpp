// The runtime's accumulator, frame-size helpers, model queries and plain configure parameters.
#include "inference_test_helpers.hpp"
#include "kelzort/kelzort.hpp"
#include "sim/frames/sim_accumulator.hpp"

#include <cmath>
#include <cstring>

using namespace kelzort;
using namespace inference_test;

namespace {

// Builds the path of a bundled example model: "two_groups" gives KELZORT_SOURCE_DIR followed by
// "/examples/two_groups.qim".
std::string example(const std::string &name) { return std::string(KELZORT_SOURCE_DIR) + "/examples/" + name + ".qim"; }

// Count is known from the start, but min and mean need one sample, and var and mean_sd stay
// uninitialized with a single sample, in line with the n-1 divisor the next test shows.
TEST(RunningAccumulator, StatisticsNeedEnoughSamples)
{
    sim::RunningAccumulator accumulator("x");
    auto empty = accumulator.get();
    EXPECT_EQ(0u, empty.count().value());
    EXPECT_EQ(KELZO_UNINITIALIZED, empty.min().status());
    EXPECT_EQ(KELZO_UNINITIALIZED, empty.mean().status());
    accumulator.add(-3.0);
    auto one = accumulator.get();
    EXPECT_EQ(-3.0, one.max().value());
    EXPECT_EQ(-3.0, one.min().value());
    EXPECT_EQ(KELZO_UNINITIALIZED, one.var().status());
    EXPECT_EQ(KELZO_UNINITIALIZED, one.mean_sd().status());
    EXPECT_EQ("x", accumulator.data_name());
}

// Sample statistics of 1, 2, 3: mean 2, squared deviations 1+0+1 = 2 divided by n-1 = 2 gives var
// 1 and sd 1, and mean_sd = sd/sqrt(n) = 1/sqrt(3).
TEST(RunningAccumulator, MeanAndVarianceOfOneTwoThree)
{
    sim::RunningAccumulator accumulator("x");
    for (double value : {1.0, 2.0, 3.0}) {
        accumulator.add(value);
    }
    // get_and_clear returns the statistics gathered so far and empties the accumulator, as the
    // zero count checked afterwards shows.
    auto results = accumulator.get_and_clear();
    EXPECT_DOUBLE_EQ(2.0, results.mean().value());
    EXPECT_DOUBLE_EQ(1.0, results.var().value());
    EXPECT_DOUBLE_EQ(1.0, results.sd().value());
    EXPECT_DOUBLE_EQ(1.0 / std::sqrt(3.0), results.mean_sd().value());
    EXPECT_EQ(0u, accumulator.count().value());
}

// add(value, weight) counts the value weight times, so it matches repeated single adds: count 5,
// mean (4*10+20)/5 = 12, var (4*(-2)^2 + 8^2)/4 = 80/4 = 20.
TEST(RunningAccumulator, AWeightedValueCountsAsThatManySamples)
{
    sim::RunningAccumulator weighted("w");
    sim::RunningAccumulator repeated("r");
    weighted.add(10.0, 4);
    weighted.add(20.0, 1);
    weighted.add(7.0, 0); // no weight: ignored
    for (int i = 0; i < 4; i++) {
        repeated.add(10.0);
    }
    repeated.add(20.0);
    EXPECT_EQ(5u, weighted.count().value());
    EXPECT_DOUBLE_EQ(repeated.mean().value(), weighted.mean().value());
    EXPECT_DOUBLE_EQ(repeated.var().value(), weighted.var().value());
    EXPECT_DOUBLE_EQ(20.0, weighted.var().value());
    // The zero-weight 7 does not reach min either, so min stays 10.
    EXPECT_DOUBLE_EQ(10.0, weighted.min().value());
}

// Stream info with only format and shape set; value-initialization zeroes every other field, and
// a, b, c fill the shape in that order.
kelzo_vstream_info_t vstream(kelzo_format_type_t type, kelzo_format_order_t order, uint32_t a, uint32_t b, uint32_t c)
{
    kelzo_vstream_info_t info{};
    info.format = kelzo_format_t{type, order, KELZO_FORMAT_FLAGS_NONE};
    info.shape = kelzo_3d_image_shape_t{a, b, c};
    return info;
}

TEST(KelzoRTCommonFrames, HostFrameSizesOfVirtualStreams)
{
    const kelzo_format_t AUTO{KELZO_FORMAT_TYPE_AUTO, KELZO_FORMAT_ORDER_AUTO, KELZO_FORMAT_FLAGS_NONE};
    const kelzo_format_t FLOAT{KELZO_FORMAT_TYPE_FLOAT32, KELZO_FORMAT_ORDER_AUTO, KELZO_FORMAT_FLAGS_NONE};
    struct Case {
        kelzo_vstream_info_t info;
        kelzo_format_t user;
        uint32_t expected;
    };
    // Size is shape times the element size of the user type, or of the stream type when the user
    // type is AUTO: 2*3*5 = 30 bytes as UINT8, 120 as FLOAT32, 60 as UINT16. With RGB4 a row of
    // 3*3 = 9 bytes pads to 12, so 2 rows take 24. The NMS case is (100*5+1)*80 floats of 4 bytes,
    // 160320 bytes.
    const std::vector<Case> cases = {
        {vstream(KELZO_FORMAT_TYPE_UINT8, KELZO_FORMAT_ORDER_NHWC, 2, 3, 5), AUTO, 30},
        {vstream(KELZO_FORMAT_TYPE_UINT8, KELZO_FORMAT_ORDER_NHWC, 2, 3, 5), FLOAT, 120},
        {vstream(KELZO_FORMAT_TYPE_UINT16, KELZO_FORMAT_ORDER_NHWC, 2, 3, 5), AUTO, 60},
        {vstream(KELZO_FORMAT_TYPE_UINT8, KELZO_FORMAT_ORDER_RGB4, 2, 3, 3), AUTO, 24}, // rows padded to 4 bytes
        {vstream(KELZO_FORMAT_TYPE_FLOAT32, KELZO_FORMAT_ORDER_KELZO_NMS, 80, 100, 0), AUTO, (100 * 5 + 1) * 80 * 4},
        {vstream(KELZO_FORMAT_TYPE_FLOAT32, KELZO_FORMAT_ORDER_KELZO_NMS_WITH_BYTE_MASK, 2, 3, 50), AUTO,
         2 + 6 * 38 + 50},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        EXPECT_EQ(cases[i].expected, KelzoRTCommon::get_frame_size(cases[i].info, cases[i].user)) << "case " << i;
    }
    EXPECT_EQ("FLOAT32", KelzoRTCommon::get_format_type_str(KELZO_FORMAT_TYPE_FLOAT32));
    EXPECT_EQ("KELZO_NMS_WITH_BYTE_MASK",
              KelzoRTCommon::get_format_order_str(KELZO_FORMAT_ORDER_KELZO_NMS_WITH_BYTE_MASK));
    EXPECT_EQ("KELZO9H", KelzoRTCommon::get_device_arch_str(KELZO_ARCH_KELZO9H));
    // An architecture value outside the enum, here 99 by cast, maps to UNKNOWN rather than
    // failing.
    EXPECT_EQ("UNKNOWN", KelzoRTCommon::get_device_arch_str(static_cast<kelzo_device_architecture_e>(99)));
}

// Per-group queries take the group's name; a name no group has yields NOT_FOUND.
TEST(QimQueries, InfosOfAModelWithTwoGroups)
{
    auto qim = Qim::create(example("two_groups"));
    ASSERT_TRUE(qim.has_value());
    auto groups = qim->get_network_groups_infos();
    ASSERT_TRUE(groups.has_value());
    ASSERT_EQ(2u, groups->size());
    EXPECT_STREQ("segmenter", groups->at(0).name);
    // Two groups: a query must name one.
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, qim->get_input_vstream_infos("").status());
    EXPECT_EQ(KELZO_NOT_FOUND, qim->get_input_vstream_infos("nope").status());

    auto outputs = qim->get_output_vstream_infos("depth");
    ASSERT_TRUE(outputs.has_value());
    ASSERT_EQ(1u, outputs->size());
    EXPECT_STREQ("depth/depth_map", outputs->at(0).name);
    EXPECT_STREQ("depth/depth", outputs->at(0).network_name);
    EXPECT_EQ(KELZO_FORMAT_TYPE_FLOAT32, outputs->at(0).format.type);
    EXPECT_FLOAT_EQ(0.01f, outputs->at(0).quant_info.qp_scale);

    // The H2D input comes first with 128*128*3 = 49152 bytes per frame; the output holds 64*64*2 =
    // 8192 bytes, 4096 elements of hw_data_bytes 2 each.
    auto streams = qim->get_all_stream_infos("depth");
    ASSERT_TRUE(streams.has_value());
    ASSERT_EQ(2u, streams->size());
    EXPECT_EQ(KELZO_STREAM_DIRECTION_H2D, streams->at(0).direction);
    EXPECT_EQ(128u * 128 * 3, streams->at(0).hw_frame_size);
    EXPECT_EQ(64u * 64 * 2, streams->at(1).hw_frame_size);
    EXPECT_EQ(2u, streams->at(1).hw_data_bytes);
    EXPECT_DOUBLE_EQ(200.0, qim->get_bottleneck_fps("depth").value());
    EXPECT_EQ(std::vector<std::string>{"depth/depth_map"}, qim->get_sorted_output_names("depth").value());
}

// kelzo_init_configure_params fills one entry per group, one per network and one stream entry per
// input and output of every network, all on the given interface with latency KELZO_LATENCY_NONE.
TEST(QimQueries, PlainConfigureParametersHoldEveryGroupStreamAndNetwork)
{
    auto qim = Qim::create(example("two_networks"));
    ASSERT_TRUE(qim.has_value());
    // Zeroed first, so any field the init call leaves alone reads as zero.
    auto params = std::make_unique<kelzo_configure_params_t>();
    std::memset(params.get(), 0, sizeof(*params));
    // The C entry point takes the Qim object's address cast to the kelzo_qim handle; a null handle
    // is refused below with INVALID_ARGUMENT.
    ASSERT_EQ(KELZO_SUCCESS, kelzo_init_configure_params(reinterpret_cast<kelzo_qim>(&qim.value()),
                                                         KELZO_STREAM_INTERFACE_PCIE, params.get()));
    const auto &group = qim->network_groups().at(0);
    ASSERT_EQ(1u, params->network_group_params_count);
    const auto &entry = params->network_group_params[0];
    EXPECT_EQ(group.name, entry.name);
    ASSERT_EQ(group.networks.size(), entry.network_params_by_name_count);
    EXPECT_EQ(group.networks[1].name, entry.network_params_by_name[1].name);
    size_t streams = 0;
    for (const auto &network : group.networks) {
        streams += network.inputs.size() + network.outputs.size();
    }
    ASSERT_EQ(streams, entry.stream_params_by_name_count);
    EXPECT_EQ(KELZO_STREAM_INTERFACE_PCIE, entry.stream_params_by_name[0].stream_params.stream_interface);
    EXPECT_EQ(KELZO_LATENCY_NONE, entry.latency);
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, kelzo_init_configure_params(nullptr, KELZO_STREAM_INTERFACE_PCIE, params.get()));

    kelzo_vdevice_params_t vdevice{};
    ASSERT_EQ(KELZO_SUCCESS, kelzo_init_vdevice_params(&vdevice));
    EXPECT_EQ(1u, vdevice.device_count);
    EXPECT_EQ(nullptr, vdevice.device_ids);
}

class VDeviceTest : public SimTest {};

// Three simulated devices, the third faulting on create_vdevice. Creation picks devices by count
// or by id, and fails with NOT_FOUND for an unknown id or too many devices, INTERNAL_FAILURE for
// the faulted one and NOT_SUPPORTED when multi_process_service is set.
TEST_F(VDeviceTest, CreatedFromIdsOrACount)
{
    use_devices(R"({"devices": [{"id": "0000:01:00.0"}, {"id": "0000:02:00.0"}, {"id": "0000:03:00.0",
        "faults": [{"operation": "create_vdevice", "status": 8}]}]})");
    kelzo_vdevice_params_t params{};
    ASSERT_EQ(KELZO_SUCCESS, kelzo_init_vdevice_params(&params));
    params.device_count = 2;
    auto two = VDevice::create(params);
    ASSERT_TRUE(two.has_value());
    // With no ids and a count of 2, the first two declared devices are taken.
    EXPECT_EQ((std::vector<std::string>{"0000:01:00.0", "0000:02:00.0"}), (*two)->get_physical_devices_ids().value());
    EXPECT_EQ(2u, (*two)->get_physical_devices()->size());
    EXPECT_EQ(KELZO_STREAM_INTERFACE_PCIE, (*two)->get_default_streams_interface().value());
    // Destroys the first vdevice before another is created on the second device.
    two.value().reset();

    // The short form resolves to the full id; ids must outlive params because device_ids points
    // into its storage.
    auto ids = KelzoRTCommon::to_device_ids_vector({"02:00.0"});
    params.device_ids = ids->data();
    params.device_count = 1;
    auto by_id = VDevice::create(params);
    ASSERT_TRUE(by_id.has_value());
    EXPECT_EQ(std::vector<std::string>{"0000:02:00.0"}, (*by_id)->get_physical_devices_ids().value());

    EXPECT_EQ(KELZO_NOT_FOUND, VDevice::create(std::vector<std::string>{"0000:09:00.0"}).status());
    EXPECT_EQ(KELZO_INTERNAL_FAILURE, VDevice::create(std::vector<std::string>{"0000:03:00.0"}).status());
    params.device_ids = nullptr;
    // Back to selection by count: 4 asks for more than the three declared devices.
    params.device_count = 4;
    EXPECT_EQ(KELZO_NOT_FOUND, VDevice::create(params).status());
    params.device_count = 1;
    params.multi_process_service = true;
    EXPECT_EQ(KELZO_NOT_SUPPORTED, VDevice::create(params).status());
    // A flag is a byte: any value but 0 is true.
    std::memset(&params.multi_process_service, 2, 1);
    EXPECT_EQ(KELZO_NOT_SUPPORTED, VDevice::create(params).status());
}

} // namespace
