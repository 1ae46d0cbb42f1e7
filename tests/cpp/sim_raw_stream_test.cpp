// Raw streams against the simulated core: frames, order, activation, timeouts, shutdown, pacing and faults.
#include "inference_test_helpers.hpp"
#include "kelzort/kelzort.hpp"
#include "sim/frames/sim_core.hpp"

#include <atomic>
#include <chrono>
#include <thread>

using namespace kelzort;
using namespace inference_test;

namespace {

class RawStreamTest : public SimTest {
protected:
    std::unique_ptr<Device> open_device()
    {
        auto device = Device::create("0000:01:00.0");
        EXPECT_TRUE(device.has_value());
        return device.release();
    }

    std::unique_ptr<VDevice> open_vdevice(kelzo_scheduling_algorithm_e scheduling)
    {
        kelzo_vdevice_params_t params{};
        EXPECT_EQ(KELZO_SUCCESS, kelzo_init_vdevice_params(&params));
        params.scheduling_algorithm = scheduling;
        auto vdevice = VDevice::create(params);
        EXPECT_TRUE(vdevice.has_value());
        return vdevice.release();
    }
};

// Streams every network of a group: per input a writer of `frames` distinct frames, per output a reader that
// checks each frame against the core's documented function of that network's inputs.
void stream_and_check(const Qim &qim, ConfiguredNetworkGroup &group, uint64_t frames)
{
    auto infos = group.get_network_infos();
    ASSERT_TRUE(infos.has_value());
    std::vector<std::thread> threads;
    std::atomic<uint64_t> mismatches{0};
    std::atomic<uint64_t> failures{0};
    for (const auto &info : *infos) {
        auto inputs = group.get_network_input_streams(info.name);
        auto outputs = group.get_network_output_streams(info.name);
        ASSERT_TRUE(inputs.has_value());
        ASSERT_TRUE(outputs.has_value());
        for (size_t i = 0; i < inputs->size(); i++) {
            InputStream &stream = (*inputs)[i];
            threads.emplace_back([&stream, i, frames, &failures]() {
                for (uint64_t n = 0; n < frames; n++) {
                    auto frame = input_frame(stream.get_frame_size(), n, i);
                    if (KELZO_SUCCESS != stream.write(MemoryView(frame.data(), frame.size()))) {
                        failures++;
                        return;
                    }
                }
            });
        }
        std::vector<size_t> input_sizes;
        for (InputStream &stream : *inputs) {
            input_sizes.push_back(stream.get_frame_size());
        }
        for (size_t o = 0; o < outputs->size(); o++) {
            OutputStream &stream = (*outputs)[o];
            const auto description = stream_description(qim, stream.name());
            threads.emplace_back([&stream, o, frames, input_sizes, description, &mismatches, &failures]() {
                std::vector<uint8_t> frame(stream.get_frame_size());
                for (uint64_t n = 0; n < frames; n++) {
                    if (KELZO_SUCCESS != stream.read(MemoryView(frame.data(), frame.size()))) {
                        failures++;
                        return;
                    }
                    std::vector<std::vector<uint8_t>> sent;
                    for (size_t i = 0; i < input_sizes.size(); i++) {
                        sent.push_back(input_frame(input_sizes[i], n, i));
                    }
                    const auto expected = sim::expected_output(n, sim::input_checksum(sent), uint32_t(o), description);
                    if (expected != frame) {
                        mismatches++;
                    }
                }
            });
        }
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0u, failures.load());
    EXPECT_EQ(0u, mismatches.load());
}

TEST_F(RawStreamTest, FramesComeOutInOrderAsTheDocumentedFunctionOfTheInputs)
{
    for (const auto &shape : std::vector<std::vector<size_t>>{{1, 1, 1}, {1, 2, 3}, {3, 2, 2}}) {
        SCOPED_TRACE(testing::Message() << "networks " << shape[0] << " inputs " << shape[1] << " outputs "
                                        << shape[2]);
        auto qim = make_qim(model_json({group_json("g", shape[0], shape[1], shape[2])}));
        auto device = open_device();
        auto groups = device->configure(qim);
        ASSERT_TRUE(groups.has_value());
        auto activated = groups->at(0)->activate();
        ASSERT_TRUE(activated.has_value());
        stream_and_check(qim, *groups->at(0), 200);
    }
}

TEST_F(RawStreamTest, SeveralGroupsRunAtOnceOnARoundRobinVirtualDevice)
{
    auto qim = make_qim(model_json({group_json("a", 2, 1, 2), group_json("b", 1, 2, 1, 0, 300)}));
    auto vdevice = open_vdevice(KELZO_SCHEDULING_ALGORITHM_ROUND_ROBIN);
    auto groups = vdevice->configure(qim);
    ASSERT_TRUE(groups.has_value());
    ASSERT_EQ(2u, groups->size());
    EXPECT_TRUE(groups->at(0)->is_scheduled());
    // Scheduled groups run without activation; activating one is the scheduler's business.
    EXPECT_EQ(KELZO_NOT_IMPLEMENTED, groups->at(0)->activate().status());
    std::thread other([&]() { stream_and_check(qim, *groups->at(1), 150); });
    stream_and_check(qim, *groups->at(0), 150);
    other.join();
}

TEST_F(RawStreamTest, PacedGroupsOnARoundRobinVirtualDeviceShareItsTime)
{
    // a: 200 fps, one network; b: 100 fps, two networks that run side by side in b's turns. Every frame of a takes
    // 5 ms of the device, every turn of b 10 ms: 40 frames of a and 20 of each network of b need 400 ms of device
    // time, where groups each on a device of their own would be done in 200 ms.
    auto qim = make_qim(model_json({group_json("a", 1, 1, 1, 200), group_json("b", 2, 1, 1, 100)}));
    auto vdevice = open_vdevice(KELZO_SCHEDULING_ALGORITHM_ROUND_ROBIN);
    auto groups = vdevice->configure(qim);
    ASSERT_TRUE(groups.has_value());
    const auto start = std::chrono::steady_clock::now();
    std::thread other([&]() { stream_and_check(qim, *groups->at(1), 20); });
    stream_and_check(qim, *groups->at(0), 40);
    other.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

TEST_F(RawStreamTest, StreamsOfAGroupThatIsNotActiveRefuseToMove)
{
    auto qim = make_qim(model_json({group_json("a", 1, 1, 1), group_json("b", 1, 1, 1)}));
    auto device = open_device();
    auto groups = device->configure(qim);
    ASSERT_TRUE(groups.has_value());
    InputStream &input = groups->at(0)->get_input_streams().at(0);
    OutputStream &output = groups->at(0)->get_output_streams().at(0);
    std::vector<uint8_t> in(input.get_frame_size()), out(output.get_frame_size());
    EXPECT_EQ(KELZO_NETWORK_GROUP_NOT_ACTIVATED, input.write(MemoryView(in.data(), in.size())));
    EXPECT_EQ(KELZO_NETWORK_GROUP_NOT_ACTIVATED, output.read(MemoryView(out.data(), out.size())));

    auto first = groups->at(0)->activate();
    ASSERT_TRUE(first.has_value());
    // One active group per device at a time.
    EXPECT_EQ(KELZO_INVALID_OPERATION, groups->at(1)->activate().status());
    EXPECT_EQ(KELZO_SUCCESS, input.write(MemoryView(in.data(), in.size())));
    EXPECT_EQ(KELZO_SUCCESS, output.read(MemoryView(out.data(), out.size())));
    first.value().reset();
    EXPECT_EQ(KELZO_NETWORK_GROUP_NOT_ACTIVATED, input.write(MemoryView(in.data(), in.size())));
    EXPECT_TRUE(groups->at(1)->activate().has_value());
    EXPECT_EQ(1u, groups->at(0)->get_activation_time_accumulator()->count().value());
    EXPECT_EQ(1u, groups->at(0)->get_deactivation_time_accumulator()->count().value());
}

TEST_F(RawStreamTest, WrongFrameSizesAreRefused)
{
    auto qim = make_qim(model_json({group_json("g", 1, 1, 1)}));
    auto device = open_device();
    auto groups = device->configure(qim);
    auto activated = groups->at(0)->activate();
    InputStream &input = groups->at(0)->get_input_streams().at(0);
    OutputStream &output = groups->at(0)->get_output_streams().at(0);
    std::vector<uint8_t> buffer(input.get_frame_size() + output.get_frame_size() + 1);
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, input.write(MemoryView(buffer.data(), input.get_frame_size() - 1)));
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, input.write(MemoryView(buffer.data(), input.get_frame_size() + 1)));
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, output.read(MemoryView(buffer.data(), output.get_frame_size() + 1)));
}

TEST_F(RawStreamTest, AReadWithoutFramesTimesOutAndAFullInputQueueMakesWritesTimeOut)
{
    auto qim = make_qim(model_json({group_json("g", 1, 2, 1)}));
    auto device = open_device();
    auto groups = device->configure(qim);
    auto activated = groups->at(0)->activate();
    OutputStream &output = groups->at(0)->get_output_streams().at(0);
    ASSERT_EQ(KELZO_SUCCESS, output.set_timeout(std::chrono::milliseconds(30)));
    std::vector<uint8_t> out(output.get_frame_size());
    EXPECT_EQ(KELZO_TIMEOUT, output.read(MemoryView(out.data(), out.size())));

    // Only the first input is fed, so the network never fires and the input queue fills up.
    InputStream &input = groups->at(0)->get_input_streams().at(0);
    ASSERT_EQ(KELZO_SUCCESS, input.set_timeout(std::chrono::milliseconds(30)));
    std::vector<uint8_t> in(input.get_frame_size());
    kelzo_status status = KELZO_SUCCESS;
    size_t written = 0;
    while ((KELZO_SUCCESS == status) && (written < 100)) {
        status = input.write(MemoryView(in.data(), in.size()));
        written += (KELZO_SUCCESS == status) ? 1 : 0;
    }
    EXPECT_EQ(KELZO_TIMEOUT, status);
    EXPECT_EQ(written, input.get_pending_frames_count());
    EXPECT_EQ(KELZO_TIMEOUT, input.flush());
}

TEST_F(RawStreamTest, ShutdownWakesEveryBlockedReadAndWriteAndIsIdempotentFromSeveralThreads)
{
    auto qim = make_qim(model_json({group_json("g", 1, 2, 2)}));
    auto device = open_device();
    auto groups = device->configure(qim);
    auto &group = *groups->at(0);
    auto activated = group.activate();
    InputStream &fed = group.get_input_streams().at(0);
    std::vector<uint8_t> in(fed.get_frame_size());
    // Fill the first input's queue so that the next write blocks; the second input stays empty.
    for (size_t i = 0; i < sim::GroupCore::QUEUE_CAPACITY; i++) {
        ASSERT_EQ(KELZO_SUCCESS, fed.write(MemoryView(in.data(), in.size())));
    }
    std::vector<std::thread> blocked;
    std::atomic<int> aborted{0};
    blocked.emplace_back(
        [&]() { aborted += (KELZO_STREAM_ABORT == fed.write(MemoryView(in.data(), in.size()))) ? 1 : 0; });
    for (OutputStream &output : group.get_output_streams()) {
        blocked.emplace_back([&output, &aborted]() {
            std::vector<uint8_t> out(output.get_frame_size());
            aborted += (KELZO_STREAM_ABORT == output.read(MemoryView(out.data(), out.size()))) ? 1 : 0;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<std::thread> closers;
    std::atomic<int> closed{0};
    for (int i = 0; i < 4; i++) {
        closers.emplace_back([&]() { closed += (KELZO_SUCCESS == group.shutdown()) ? 1 : 0; });
    }
    for (auto &thread : closers) {
        thread.join();
    }
    for (auto &thread : blocked) {
        thread.join();
    }
    EXPECT_EQ(4, closed.load());
    EXPECT_EQ(3, aborted.load());
    // Later operations end the same way, raw and virtual alike.
    EXPECT_EQ(KELZO_STREAM_ABORT, fed.write(MemoryView(in.data(), in.size())));
    EXPECT_EQ(KELZO_STREAM_ABORT, fed.flush());
    OutputStream &output = group.get_output_streams().at(0);
    std::vector<uint8_t> out(output.get_frame_size());
    EXPECT_EQ(KELZO_STREAM_ABORT, output.read(MemoryView(out.data(), out.size())));
    EXPECT_EQ(KELZO_SUCCESS, group.shutdown());
    auto vstreams = VStreamsBuilder::create_vstreams(group, true, KELZO_FORMAT_TYPE_AUTO);
    ASSERT_TRUE(vstreams.has_value());
    std::vector<uint8_t> user(vstreams->first.at(0).get_frame_size());
    EXPECT_EQ(KELZO_STREAM_ABORT, vstreams->first.at(0).write(MemoryView(user.data(), user.size())));
}

TEST_F(RawStreamTest, AGroupWithAFrameRateIsPacedAndReportsItsDeclaredLatency)
{
    constexpr double FPS = 100;
    constexpr uint64_t FRAMES = 30;
    auto qim = make_qim(model_json({group_json("g", 1, 1, 1, FPS, 4000)}));
    auto device = open_device();
    auto params = device->create_configure_params(qim);
    ASSERT_TRUE(params.has_value());
    params->at("g").latency = KELZO_LATENCY_MEASURE;
    auto groups = device->configure(qim, *params);
    ASSERT_TRUE(groups.has_value());
    EXPECT_EQ(KELZO_NOT_AVAILABLE, groups->at(0)->get_network_latency_measurement("").status());
    auto activated = groups->at(0)->activate();
    const auto start = std::chrono::steady_clock::now();
    stream_and_check(qim, *groups->at(0), FRAMES);
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The first frame fires one period after it arrives, the last is ready a latency after its slot.
    EXPECT_GE(elapsed, FRAMES / FPS + 0.004);
    auto latency = groups->at(0)->get_network_latency_measurement("g/net0");
    ASSERT_TRUE(latency.has_value());
    EXPECT_EQ(std::chrono::nanoseconds(std::chrono::microseconds(4000)), latency->avg_hw_latency);
}

TEST_F(RawStreamTest, FramesInsideTheirLatencyTakeNoRoomInTheOutputQueue)
{
    // 100 fps, 100 ms latency, nobody reads: frame k fires at its slot while fewer than four frames are ready,
    // and frame j is ready at frame j + 10's slot, so frames 0 to 12 fire; four more wait in the input queue.
    auto qim = make_qim(model_json({group_json("g", 1, 1, 1, 100, 100000)}));
    auto device = open_device();
    auto groups = device->configure(qim);
    auto activated = groups->at(0)->activate();
    InputStream &input = groups->at(0)->get_input_streams().at(0);
    ASSERT_EQ(KELZO_SUCCESS, input.set_timeout(std::chrono::milliseconds(500)));
    std::vector<uint8_t> in(input.get_frame_size());
    size_t written = 0;
    while ((written < 40) && (KELZO_SUCCESS == input.write(MemoryView(in.data(), in.size())))) {
        written++;
    }
    EXPECT_EQ(13u + sim::GroupCore::QUEUE_CAPACITY, written);
    // By the last write's timeout all thirteen have left their latency and wait to be read.
    EXPECT_EQ(13u, groups->at(0)->get_output_streams().at(0).get().get_pending_frames_count());
}

TEST_F(RawStreamTest, AnUnpacedNetworkWithAllItsFramesInsideTheirLatencyFiresTheNextAtItsTime)
{
    // Without a rate a frame fires on the thread whose write lets it. With the most frames inside their latency
    // that a network holds, the next fire waits for the first frame's readiness, which no host call brings: the
    // network's own thread fires then: three more frames, as each takes output room once ready (the fourth would
    // find none). Nobody reads until the last write, which needs those fires.
    // So the first MAX_IN_FLIGHT writes must all end inside the first frame's latency. A host too slow for that
    // (loaded, or under a sanitizer) sees the first frames ready and unread fill the output, after which the
    // writes rightly stall; a try whose writes fall behind stops before that, and the next takes a longer latency.
    const uint64_t in_flight = sim::GroupCore::MAX_IN_FLIGHT;
    const uint64_t frames = in_flight + (sim::GroupCore::QUEUE_CAPACITY - 1) + sim::GroupCore::QUEUE_CAPACITY;
    for (std::chrono::milliseconds latency(50);; latency *= 4) {
        ASSERT_LE(latency, std::chrono::milliseconds(3200))
            << "the host never wrote " << in_flight << " frames inside their latency";
        const auto latency_us = static_cast<uint32_t>(std::chrono::microseconds(latency).count());
        auto qim = make_qim(model_json({group_json("g", 1, 1, 1, 0, latency_us)}));
        auto device = open_device();
        auto groups = device->configure(qim);
        ASSERT_TRUE(groups.has_value());
        auto activated = groups->at(0)->activate();
        ASSERT_TRUE(activated.has_value());
        InputStream &input = groups->at(0)->get_input_streams().at(0);
        OutputStream &output = groups->at(0)->get_output_streams().at(0);
        const auto description = stream_description(qim, output.name());
        // The last writes wait for the first frames' readiness, well inside a latency.
        ASSERT_EQ(KELZO_SUCCESS, input.set_timeout(latency + std::chrono::milliseconds(2000)));
        std::vector<std::vector<uint8_t>> sent;
        for (uint64_t n = 0; n < frames; n++) {
            sent.push_back(input_frame(input.get_frame_size(), n, 0));
        }
        // No frame is ready before this plus the latency: every write that ends by then fired its frame.
        const auto first_ready = std::chrono::steady_clock::now() + latency;
        bool in_time = true;
        for (uint64_t n = 0; in_time && (n < frames); n++) {
            ASSERT_EQ(KELZO_SUCCESS, input.write(MemoryView(sent[n].data(), sent[n].size()))) << "frame " << n;
            in_time = (n >= in_flight) || (std::chrono::steady_clock::now() < first_ready);
        }
        if (!in_time) {
            continue;
        }
        std::vector<uint8_t> out(output.get_frame_size());
        for (uint64_t n = 0; n < frames; n++) {
            ASSERT_EQ(KELZO_SUCCESS, output.read(MemoryView(out.data(), out.size()))) << "frame " << n;
            ASSERT_EQ(sim::expected_output(n, sim::input_checksum({sent[n]}), 0, description), out) << "frame " << n;
        }
        return;
    }
}

TEST_F(RawStreamTest, LatencyIsNotAvailableWithoutTheMeasurementFlag)
{
    auto qim = make_qim(model_json({group_json("g", 1, 1, 1)}));
    auto device = open_device();
    auto groups = device->configure(qim);
    auto activated = groups->at(0)->activate();
    stream_and_check(qim, *groups->at(0), 3);
    EXPECT_EQ(KELZO_NOT_AVAILABLE, groups->at(0)->get_network_latency_measurement().status());
}

TEST_F(RawStreamTest, InjectedFaultsReachTheCaller)
{
    use_devices(R"({"devices": [{"id": "0000:01:00.0", "faults": [
        {"operation": "write", "status": 8, "argument": "g/net0_in1"},
        {"operation": "read", "status": 14, "after": 1},
        {"operation": "shutdown", "status": 6},
        {"operation": "activate", "status": 8, "argument": "other"},
        {"operation": "configure", "status": 30, "after": 1}]}]})");
    auto qim = make_qim(model_json({group_json("g", 1, 2, 1), group_json("other", 1, 1, 1)}));
    auto device = open_device();
    NetworkGroupsParamsMap only_g;
    only_g["g"] = device->create_configure_params(qim)->at("g");
    auto groups = device->configure(qim, only_g);
    ASSERT_TRUE(groups.has_value());
    ASSERT_EQ(1u, groups->size());
    EXPECT_EQ(KELZO_DEVICE_IN_USE, device->configure(qim).status());
    auto &group = *groups->at(0);
    auto activated = group.activate();
    ASSERT_TRUE(activated.has_value());
    InputStream &in0 = group.get_input_streams().at(0);
    InputStream &in1 = group.get_input_streams().at(1);
    std::vector<uint8_t> a(in0.get_frame_size()), b(in1.get_frame_size());
    EXPECT_EQ(KELZO_SUCCESS, in0.write(MemoryView(a.data(), a.size())));
    EXPECT_EQ(KELZO_INTERNAL_FAILURE, in1.write(MemoryView(b.data(), b.size())));
    OutputStream &out = group.get_output_streams().at(0);
    std::vector<uint8_t> c(out.get_frame_size());
    ASSERT_EQ(KELZO_SUCCESS, out.set_timeout(std::chrono::milliseconds(10)));
    EXPECT_EQ(KELZO_TIMEOUT, out.read(MemoryView(c.data(), c.size())));
    EXPECT_EQ(KELZO_FILE_OPERATION_FAILURE, out.read(MemoryView(c.data(), c.size())));
    EXPECT_EQ(KELZO_INVALID_OPERATION, group.shutdown());
    EXPECT_EQ(KELZO_SUCCESS, in0.write(MemoryView(a.data(), a.size())));
}

TEST_F(RawStreamTest, ConfigureRefusesAnUnknownGroupName)
{
    auto qim = make_qim(model_json({group_json("g", 1, 1, 1)}));
    auto device = open_device();
    NetworkGroupsParamsMap params;
    params["nope"] = ConfigureNetworkParams{};
    EXPECT_EQ(KELZO_NOT_FOUND, device->configure(qim, params).status());
}

} // namespace
