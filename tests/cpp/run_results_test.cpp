// Figures derived from run results, the results' CSV text, and run option helpers.
#include "run/infer_stats_printer.hpp"
#include "run/inference_result.hpp"
#include "run/run_params.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Builds a network result with frames, byte totals and an inference duration in seconds; latencies
// stay unset unless a test fills them.
NetworkInferResult network(uint64_t frames, double seconds, uint64_t send = 0, uint64_t recv = 0)
{
    NetworkInferResult result;
    result.frames_count = frames;
    result.total_send_frame_size = send;
    result.total_recv_frame_size = recv;
    // The duration is held by pointer and is optional: a result without one reports no rates, as
    // LatencyMeasuredRunHasNoFrameRate checks.
    result.infer_duration = std::make_shared<double>(seconds);
    return result;
}

} // namespace

TEST(RunResults, RatesUseTheSinglePrecisionFactor)
{
    const auto result = network(1000, 2.0, 150528, 0);
    ASSERT_TRUE(result.send_data_rate_mbit_sec());
    // 150528 × 1000 × 8 bits over 2 s is 602.112 Mbit/s. The small gap from that figure comes from
    // the single-precision factor.
    EXPECT_DOUBLE_EQ(602.1119984798133, result.send_data_rate_mbit_sec().value());
    // Zero bytes received gives no rate at all rather than 0.
    EXPECT_EQ(KELZO_NOT_AVAILABLE, result.recv_data_rate_mbit_sec().status());
    // 1000 frames over 2 s.
    EXPECT_DOUBLE_EQ(500.0, result.fps().value());
}

TEST(RunResults, GroupValuesOverSeveralNetworks)
{
    std::map<std::string, NetworkInferResult> networks;
    networks["a"] = network(100, 1.0, 10, 10);
    networks["b"] = network(300, 1.0, 10, 0);
    networks["a"].hw_latency = std::make_shared<std::chrono::nanoseconds>(3);
    networks["b"].hw_latency = std::make_shared<std::chrono::nanoseconds>(4);
    NetworkGroupInferResult group("g", std::move(networks));

    // The networks counted 100 and 300 frames, so the group has no single count unless a network
    // is named.
    EXPECT_EQ(KELZO_NOT_AVAILABLE, group.frames_count().status());
    EXPECT_EQ(300u, group.frames_count("b").value());
    // Both networks ran for 1 s, at 100 and 300 fps; the group reports 200.
    EXPECT_DOUBLE_EQ(200.0, group.fps().value());
    // Network b received nothing, so the group has no receive rate, while both networks sent
    // bytes.
    EXPECT_EQ(KELZO_NOT_AVAILABLE, group.recv_data_rate_mbit_sec().status());
    EXPECT_TRUE(group.send_data_rate_mbit_sec());
    // Latencies of 3 ns and 4 ns were set; the group reports 3 ns.
    EXPECT_EQ(std::chrono::nanoseconds(3), group.hw_latency().value());
    // No network has an overall latency.
    EXPECT_EQ(KELZO_NOT_AVAILABLE, group.overall_latency().status());
    EXPECT_EQ(KELZO_NOT_FOUND, group.fps("missing").status());
}

TEST(RunResults, LatencyMeasuredRunHasNoFrameRate)
{
    NetworkInferResult measured;
    measured.frames_count = 10;
    measured.total_send_frame_size = 8;
    measured.hw_latency = std::make_shared<std::chrono::nanoseconds>(2500000);
    std::map<std::string, NetworkInferResult> networks{{"n", measured}};
    NetworkGroupInferResult group("g", std::move(networks));
    // Frames and bytes are set but there is no duration, so neither rate exists.
    EXPECT_EQ(KELZO_NOT_AVAILABLE, group.fps().status());
    EXPECT_EQ(KELZO_NOT_AVAILABLE, group.send_data_rate_mbit_sec().status());
    // 2500000 ns is 2.5 ms.
    EXPECT_DOUBLE_EQ(2.5, latency_to_ms(group.hw_latency().value()));
}

TEST(RunResults, MinimumFramesCount)
{
    InferResult empty({});
    // With no groups, the minimum stays at its starting value, the largest uint32_t.
    EXPECT_EQ(std::numeric_limits<uint32_t>::max(), get_min_inferred_frames_count(empty).value());

    std::vector<NetworkGroupInferResult> groups;
    groups.emplace_back("g1",
                        std::map<std::string, NetworkInferResult>{{"a", network(500, 1)}, {"b", network(120, 1)}});
    groups.emplace_back("g2", std::map<std::string, NetworkInferResult>{{"c", network(800, 1)}});
    InferResult result(std::move(groups));
    // The smallest count over every network of every group is b's 120.
    EXPECT_EQ(120u, get_min_inferred_frames_count(result).value());
}

TEST(RunResults, MeasurementsOnlyForKnownDevices)
{
    InferResult result({});
    // The device name is unknown to the result, so the call fails and stores nothing.
    EXPECT_EQ(KELZO_INVALID_ARGUMENT,
              result.set_temp_measurement("nowhere", std::make_shared<kelzort::AccumulatorResults>(
                                                         KELZO_UNINITIALIZED, KELZO_UNINITIALIZED, KELZO_UNINITIALIZED,
                                                         KELZO_UNINITIALIZED, KELZO_UNINITIALIZED, KELZO_UNINITIALIZED,
                                                         KELZO_UNINITIALIZED)));
    EXPECT_TRUE(result.temp_measurements.empty());
}

TEST(RunResults, SmallHelpers)
{
    EXPECT_DOUBLE_EQ(0.0005, latency_to_ms(std::chrono::nanoseconds(500)));
    // Negative durations are not clamped.
    EXPECT_LT(latency_to_ms(std::chrono::nanoseconds(-5)), 0);
    // 7 is not a format type this helper names.
    EXPECT_EQ("<INVALID_TYPE>", format_type_name(static_cast<kelzo_format_type_t>(7)));
    EXPECT_EQ("float32", format_type_name(KELZO_FORMAT_TYPE_FLOAT32));
    // An unavailable value prints as its name followed by =-.
    EXPECT_EQ("mean=-", format_statistic(kelzort::Expected<double>(KELZO_UNINITIALIZED), "mean"));
    // Without a name, the bare value is printed, here with 4 decimals.
    EXPECT_EQ("2.5000", format_statistic(2.5, "", 4));
}

TEST(RunResults, CsvFieldsAreQuotedOnlyWhenNeeded)
{
    // Spaces and slashes need no quotes. A comma, a quote or a newline wraps the field in quotes,
    // and inner quotes are doubled.
    EXPECT_EQ("plain name/x", csv_field("plain name/x"));
    EXPECT_EQ("\"a,b\"", csv_field("a,b"));
    EXPECT_EQ("\"say \"\"hi\"\"\"", csv_field("say \"hi\""));
    EXPECT_EQ("\"two\nlines\"", csv_field("two\nlines"));
}

TEST(RunOptions, RuntimeDataPathTakesTheFileStemAsPlainText)
{
    const std::string placeholder = "<qim>";
    // The placeholder takes the model's file name, without its directory and without the .qim
    // ending.
    EXPECT_EQ("runtime_data_net.json",
              format_runtime_data_output_path("runtime_data_<qim>.json", "/models/net.qim", placeholder, ".qim"));
    // An empty model path removes the placeholder.
    EXPECT_EQ("out/x", format_runtime_data_output_path("out/<qim>x", "", placeholder, ".qim"));
    // A backslash does not split the path, so the whole path minus its ending replaces the
    // placeholder.
    EXPECT_EQ("C:\\m\\net.json", format_runtime_data_output_path("<qim>.json", "C:\\m\\net.qim", placeholder, ".qim"));
    // $& goes in as plain text at both placeholders; it is not read as a regex whole-match token.
    EXPECT_EQ("a_$&_b_$&.json",
              format_runtime_data_output_path("a_<qim>_b_<qim>.json", "dir/$&.qim", placeholder, ".qim"));
    // Without a placeholder, the path is returned unchanged.
    EXPECT_EQ("keep.json", format_runtime_data_output_path("keep.json", "x.qim", placeholder, ".qim"));
    // The ending is matched case-sensitively, so .QIM stays in the name.
    EXPECT_EQ("net.QIM.json", format_runtime_data_output_path("<qim>.json", "net.QIM", placeholder, ".qim"));
}

TEST(RunOptions, DevicePrefixGoesInFrontOfTheFileName)
{
    // The prefix and an underscore go in front of the part after the last slash; the directory
    // part is kept.
    EXPECT_EQ("0000:01:00.0_runtime_data_<qim>.json",
              prefix_runtime_data_file_name("runtime_data_<qim>.json", "0000:01:00.0"));
    EXPECT_EQ("out/sub/10.0.0.1_<qim>.json", prefix_runtime_data_file_name("out/sub/<qim>.json", "10.0.0.1"));
    EXPECT_EQ("/abs/d_x.json", prefix_runtime_data_file_name("/abs/x.json", "d"));
    EXPECT_EQ("d_a\\b.json", prefix_runtime_data_file_name("a\\b.json", "d")); // a backslash is no separator here
}

TEST(RunOptions, NetworkBatchSizes)
{
    EXPECT_EQ(std::make_pair(std::string("n"), int32_t(12)), parse_net_batch_entry("n=12"));
    // Spaces before the number, a sign and trailing text still give 3.
    EXPECT_EQ(std::make_pair(std::string("a"), int32_t(3)), parse_net_batch_entry("a= +3x"));

    RunCommandParams params;
    // With no setting at all, every network gets 1.
    EXPECT_EQ(1, params.get_network_batch_size("any"));
    params.batch_size = 4;
    // A nonzero global size applies to every network.
    EXPECT_EQ(4, params.get_network_batch_size("any"));
    params.batch_size = 0;
    params.batch_per_network = {"other=2", "net=7", "net=9"};
    // With the global size at 0, the first entry for a name wins, so 9 is ignored; a name without
    // any entry falls back to 1.
    EXPECT_EQ(7, params.get_network_batch_size("net"));
    EXPECT_EQ(1, params.get_network_batch_size("third"));
}
