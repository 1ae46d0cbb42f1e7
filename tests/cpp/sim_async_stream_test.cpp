// Asynchronous raw streams: order and count of completions, the queue bound, shutdown with transfers pending, and a
// group whose last owner goes with a completion.
#include "inference_test_helpers.hpp"
#include "kelzort/kelzort.hpp"
#include "sim/frames/sim_core.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace kelzort;
using namespace inference_test;

namespace {

using Completions = CompletionRecord;

class AsyncStreamTest : public SimTest {
protected:
    // Configures the model's only group on a virtual device, its streams asynchronous when `async` (the inputs
    // only when `inputs_async` too); without a scheduler the group is activated.
    std::shared_ptr<ConfiguredNetworkGroup> configure(
        Qim &qim, bool async = true, kelzo_scheduling_algorithm_e scheduling = KELZO_SCHEDULING_ALGORITHM_NONE,
        bool inputs_async = true)
    {
        m_activation.reset();
        auto params = KelzoRTDefaults::get_vdevice_params();
        params.scheduling_algorithm = scheduling;
        m_vdevice = VDevice::create(params).release();
        auto configure_params = m_vdevice->create_configure_params(qim);
        EXPECT_TRUE(configure_params.has_value());
        for (auto &group : *configure_params) {
            for (auto &stream : group.second.stream_params_by_name) {
                const bool input = (KELZO_STREAM_DIRECTION_H2D == stream.second.direction);
                const bool stream_async = async && (inputs_async || !input);
                stream.second.flags = stream_async ? KELZO_STREAM_FLAGS_ASYNC : KELZO_STREAM_FLAGS_NONE;
            }
        }
        auto groups = m_vdevice->configure(qim, *configure_params);
        EXPECT_TRUE(groups.has_value());
        auto group = groups->at(0);
        if (KELZO_SCHEDULING_ALGORITHM_NONE == scheduling) {
            m_activation = group->activate().release();
        }
        return group;
    }

    std::unique_ptr<VDevice> m_vdevice;
    std::unique_ptr<ActivatedNetworkGroup> m_activation;
};

// Fills the first input of a network that waits for a second one: the device's queue of that input, one frame at a
// time, then the stream's asynchronous queue, whose transfers wait for room that never comes. `callback` gives the
// completion of the n-th launch. Gives the number launched.
size_t fill_unfed_network(InputStream &input, const MemoryView &view,
                          const std::function<InputStream::TransferDoneCallback(size_t)> &callback)
{
    size_t launched = 0;
    for (size_t n = 1; n <= sim::GroupCore::QUEUE_CAPACITY; n++) {
        EXPECT_EQ(KELZO_SUCCESS, input.write_async(view, callback(launched++)));
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((input.get_pending_frames_count() < n) && (std::chrono::steady_clock::now() < give_up)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    for (size_t n = 0; n < input.get_async_max_queue_size().value(); n++) {
        EXPECT_EQ(KELZO_SUCCESS, input.wait_for_async_ready(view.size(), std::chrono::milliseconds(0)));
        EXPECT_EQ(KELZO_SUCCESS, input.write_async(view, callback(launched++)));
    }
    return launched;
}

// Waits until `count` completions have come.
void wait_for(Completions &record, size_t count)
{
    while (true) {
        {
            std::lock_guard<std::mutex> lock(record.mutex);
            if (record.order.size() >= count) {
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST_F(AsyncStreamTest, TransfersCompleteOnceEachInLaunchOrderOnARuntimeThread)
{
    constexpr size_t FRAMES = 300;
    auto qim = make_qim(model_json({group_json("g", 1, 2, 2)}));
    auto group = configure(qim);
    const auto caller = std::this_thread::get_id();
    std::vector<std::unique_ptr<Completions>> done;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;

    auto inputs = group->get_input_streams();
    auto outputs = group->get_output_streams();
    // Every record exists before the threads start: growing the list under them would move what they read.
    for (size_t k = 0; k < inputs.size() + outputs.size(); k++) {
        done.push_back(std::make_unique<Completions>());
    }
    for (size_t i = 0; i < inputs.size(); i++) {
        threads.emplace_back([&, i]() {
            InputStream &stream = inputs[i];
            // Every frame its own buffer: a launched buffer must stay valid until its completion.
            std::vector<std::vector<uint8_t>> frames;
            for (size_t n = 0; n < FRAMES; n++) {
                frames.push_back(input_frame(stream.get_frame_size(), n, i));
            }
            auto &record = *done[i];
            for (size_t n = 0; n < FRAMES; n++) {
                ASSERT_EQ(KELZO_SUCCESS, stream.wait_for_async_ready(stream.get_frame_size(), std::chrono::seconds(5)));
                ASSERT_EQ(KELZO_SUCCESS, stream.write_async(MemoryView(frames[n].data(), frames[n].size()),
                                                            [&record, n](const InputStream::CompletionInfo &info) {
                                                                record.add(n, info.status);
                                                            }));
            }
            // The completions may still be running: wait for the last one before the frames go.
            wait_for(record, FRAMES);
        });
    }
    for (size_t o = 0; o < outputs.size(); o++) {
        threads.emplace_back([&, o]() {
            OutputStream &stream = outputs[o];
            const auto description = stream_description(qim, stream.name());
            const auto queue = stream.get_async_max_queue_size();
            ASSERT_TRUE(queue.has_value());
            std::vector<std::vector<uint8_t>> buffers(FRAMES, std::vector<uint8_t>(stream.get_frame_size()));
            auto &record = *done[inputs.size() + o];
            for (size_t n = 0; n < FRAMES; n++) {
                ASSERT_EQ(KELZO_SUCCESS, stream.wait_for_async_ready(stream.get_frame_size(), std::chrono::seconds(5)));
                ASSERT_EQ(KELZO_SUCCESS,
                          stream.read_async(MemoryView(buffers[n].data(), buffers[n].size()),
                                            [&, n, o](const OutputStream::CompletionInfo &info) {
                                                const auto expected = sim::expected_output(
                                                    n,
                                                    sim::input_checksum({input_frame(16, n, 0), input_frame(24, n, 1)}),
                                                    uint32_t(o), description);
                                                const bool same =
                                                    (info.buffer_addr == buffers[n].data()) && (expected == buffers[n]);
                                                mismatches += same ? 0 : 1;
                                                record.add(n, info.status);
                                            }));
            }
            wait_for(record, FRAMES);
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, mismatches.load());
    for (const auto &record : done) {
        ASSERT_EQ(FRAMES, record->order.size());
        for (size_t n = 0; n < FRAMES; n++) {
            EXPECT_EQ(n, record->order[n]);
            EXPECT_EQ(KELZO_SUCCESS, record->statuses[n]);
            EXPECT_NE(caller, record->threads[n]);
        }
    }
}

TEST_F(AsyncStreamTest, AStreamMovesFramesOnlyTheWayItWasConfigured)
{
    auto qim = make_qim(model_json({group_json("g", 1, 1, 1)}));
    for (const bool async : {true, false}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        auto group = configure(qim, async);
        InputStream &input = group->get_input_streams().at(0);
        OutputStream &output = group->get_output_streams().at(0);
        std::vector<uint8_t> in(input.get_frame_size()), out(output.get_frame_size());
        const auto refused_sync = async ? KELZO_INVALID_OPERATION : KELZO_SUCCESS;
        const auto refused_async = async ? KELZO_SUCCESS : KELZO_INVALID_OPERATION;
        EXPECT_EQ(refused_sync, input.write(MemoryView(in.data(), in.size())));
        EXPECT_EQ(refused_sync, input.flush());
        EXPECT_EQ(refused_sync, output.read(MemoryView(out.data(), out.size())));
        EXPECT_EQ(refused_async, input.wait_for_async_ready(in.size(), std::chrono::milliseconds(0)));
        EXPECT_EQ(refused_async, input.write_async(MemoryView(in.data(), in.size()), {}));
        EXPECT_EQ(refused_async, output.read_async(MemoryView(out.data(), out.size()), {}));
        EXPECT_EQ(32u, input.get_async_max_queue_size().value());
        if (async) {
            EXPECT_EQ(KELZO_INVALID_ARGUMENT, input.write_async(MemoryView(in.data(), in.size() - 1), {}));
            EXPECT_EQ(KELZO_INVALID_ARGUMENT,
                      output.wait_for_async_ready(out.size() + 1, std::chrono::milliseconds(0)));
        }
        group->shutdown();
    }
}

TEST_F(AsyncStreamTest, TheQueueIsBoundedAndReadinessWaitsForRoom)
{
    // Only the first of two inputs is fed: the network never fires, so its device queue and then its
    // asynchronous queue fill up.
    auto qim = make_qim(model_json({group_json("g", 1, 2, 1)}));
    auto group = configure(qim);
    InputStream &input = group->get_input_streams().at(0);
    std::vector<uint8_t> frame(input.get_frame_size());
    const MemoryView view(frame.data(), frame.size());
    fill_unfed_network(input, view, [](size_t) { return InputStream::TransferDoneCallback(); });
    EXPECT_EQ(KELZO_QUEUE_IS_FULL, input.write_async(view, {}));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KELZO_TIMEOUT, input.wait_for_async_ready(frame.size(), std::chrono::milliseconds(30)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    // The launched transfers read the frame until the group ends them.
    EXPECT_EQ(KELZO_SUCCESS, group->shutdown());
}

TEST_F(AsyncStreamTest, ShutdownCompletesPendingTransfersWithAbortBeforeItReturns)
{
    auto qim = make_qim(model_json({group_json("g", 1, 2, 1)}));
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "group destroyed" : "group shut down");
        auto group = configure(qim, true, KELZO_SCHEDULING_ALGORITHM_ROUND_ROBIN);
        InputStream &input = group->get_input_streams().at(0);
        OutputStream &output = group->get_output_streams().at(0);
        std::vector<uint8_t> in(input.get_frame_size()), out(output.get_frame_size());
        Completions writes, reads;
        // Reads wait for frames that never come; writes beyond the device's queue wait for room.
        size_t launched_reads = 0;
        const auto launched_writes = fill_unfed_network(input, MemoryView(in.data(), in.size()), [&](size_t n) {
            return [&writes, n](const InputStream::CompletionInfo &info) { writes.add(n, info.status); };
        });
        while (KELZO_SUCCESS ==
               output.read_async(MemoryView(out.data(), out.size()),
                                 [&, launched_reads](const auto &info) { reads.add(launched_reads, info.status); })) {
            launched_reads++;
        }
        ASSERT_GT(launched_reads, 0u);
        if (destroy) {
            m_vdevice.reset();
            group.reset();
        } else {
            EXPECT_EQ(KELZO_SUCCESS, group->shutdown());
        }
        writes.after_shutdown = true;
        reads.after_shutdown = true;

        ASSERT_EQ(launched_writes, writes.order.size());
        EXPECT_EQ(launched_reads, reads.order.size());
        EXPECT_EQ(0, writes.late.load() + reads.late.load());
        for (size_t n = 0; n < reads.order.size(); n++) {
            EXPECT_EQ(n, reads.order[n]);
            EXPECT_EQ(KELZO_STREAM_ABORT, reads.statuses[n]);
        }
        // The writes the device took succeeded; the ones still queued were aborted.
        EXPECT_EQ(KELZO_SUCCESS, writes.statuses.front());
        EXPECT_EQ(KELZO_STREAM_ABORT, writes.statuses.back());
        if (!destroy) {
            EXPECT_EQ(KELZO_STREAM_ABORT, input.write_async(MemoryView(in.data(), in.size()), {}));
            EXPECT_EQ(KELZO_STREAM_ABORT, output.wait_for_async_ready(out.size(), std::chrono::milliseconds(0)));
        }
    }
}

TEST_F(AsyncStreamTest, AGroupWhoseLastOwnerGoesWithACompletionEndsOnTheStreamsThread)
{
    auto qim = make_qim(model_json({group_json("g", 1, 1, 1)}));
    for (const bool read : {false, true}) {
        for (const bool inside : {false, true}) {
            SCOPED_TRACE(std::string(read ? "read" : "write") + (inside ? ", dropped inside" : ", held until after"));
            auto group = configure(qim, true, KELZO_SCHEDULING_ALGORITHM_ROUND_ROBIN);
            const std::weak_ptr<ConfiguredNetworkGroup> watch = group;
            InputStream &input = group->get_input_streams().at(0);
            OutputStream &output = group->get_output_streams().at(0);
            std::vector<uint8_t> in(input.get_frame_size()), out(output.get_frame_size());
            // The completion holds the group's only owner (the virtual device holds it too, and goes first): it lets
            // go of it in its function, or the runtime does when it drops the function after the call. It waits
            // until this thread has made its calls and let go of its own share.
            m_vdevice.reset();
            auto owner = std::make_shared<std::shared_ptr<ConfiguredNetworkGroup>>(std::move(group));
            std::promise<void> let_go;
            const std::shared_future<void> caller_gone = let_go.get_future().share();
            std::atomic<bool> completed{false};
            auto holding = [&owner, &completed, caller_gone, inside]() {
                return [owner, &completed, caller_gone, inside](const auto &) {
                    caller_gone.wait();
                    completed = true;
                    if (inside) {
                        owner->reset();
                    }
                };
            };
            if (read) {
                ASSERT_EQ(KELZO_SUCCESS, output.read_async(MemoryView(out.data(), out.size()), holding()));
                ASSERT_EQ(KELZO_SUCCESS, input.write_async(MemoryView(in.data(), in.size()), {}));
            } else {
                ASSERT_EQ(KELZO_SUCCESS, input.write_async(MemoryView(in.data(), in.size()), holding()));
            }
            owner.reset();
            let_go.set_value();

            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!watch.expired() && (std::chrono::steady_clock::now() < give_up)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_TRUE(watch.expired());
            EXPECT_TRUE(completed.load());
        }
    }
}

TEST_F(AsyncStreamTest, AWaitForRoomEndsWhenTheQueuedTransfersWaitForTheDevice)
{
    // A full queue of reads, and fewer frames written than would free half of it: the reads left wait for the
    // device, which waits for the caller, so the caller's wait for room must end then and not at its timeout.
    auto qim = make_qim(model_json({group_json("g", 1, 1, 1)}));
    auto group = configure(qim, true, KELZO_SCHEDULING_ALGORITHM_NONE, false);
    InputStream &input = group->get_input_streams().at(0);
    OutputStream &output = group->get_output_streams().at(0);
    std::vector<uint8_t> in(input.get_frame_size());
    const size_t queue = output.get_async_max_queue_size().value();
    std::vector<std::vector<uint8_t>> out(queue, std::vector<uint8_t>(output.get_frame_size()));
    Completions reads;
    for (size_t n = 0; n < queue; n++) {
        ASSERT_EQ(KELZO_SUCCESS, output.read_async(MemoryView(out[n].data(), out[n].size()),
                                                   [&reads, n](const auto &info) { reads.add(n, info.status); }));
    }
    std::thread writer([&]() {
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the caller is asleep by now
        for (int frame = 0; frame < 2; frame++) {
            EXPECT_EQ(KELZO_SUCCESS, input.write(MemoryView(in.data(), in.size())));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KELZO_SUCCESS, output.wait_for_async_ready(out[0].size(), std::chrono::seconds(30)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    writer.join();
    wait_for(reads, 2);
    EXPECT_EQ(KELZO_SUCCESS, group->shutdown());
}

TEST_F(AsyncStreamTest, TransfersWaitForTheGroupToBeActive)
{
    auto qim = make_qim(model_json({group_json("g", 1, 1, 1)}));
    auto group = configure(qim);
    m_activation.reset();
    InputStream &input = group->get_input_streams().at(0);
    std::vector<uint8_t> in(input.get_frame_size());
    EXPECT_EQ(KELZO_NETWORK_GROUP_NOT_ACTIVATED, input.wait_for_async_ready(in.size(), std::chrono::milliseconds(0)));
    EXPECT_EQ(KELZO_NETWORK_GROUP_NOT_ACTIVATED, input.write_async(MemoryView(in.data(), in.size()), {}));
}

} // namespace
