// The infer-model interface: jobs, their completions, bindings, shutdown and the errors callers meet.
#include "inference_test_helpers.hpp"
#include "kelzort/kelzort.hpp"
#include "sim/frames/sim_core.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace kelzort;
using namespace inference_test;

namespace {

using namespace std::chrono_literals;

// Input and output buffers of one frame of a model, bound to a bindings set.
struct Frame {
    // One buffer per input, in the model's input order, filled by input_frame from the frame index
    // and the input number.
    std::vector<std::vector<uint8_t>> inputs;
    std::vector<std::vector<uint8_t>> outputs;

    Frame(InferModel &model, uint64_t index)
    {
        for (size_t i = 0; i < model.inputs().size(); i++) {
            inputs.push_back(input_frame(model.inputs()[i].get_frame_size(), index, i));
        }
        for (const auto &output : model.outputs()) {
            // Outputs start as 0xEE, so a buffer that no job wrote can be told apart.
            outputs.emplace_back(output.get_frame_size(), 0xEE);
        }
    }

    // Binds by the model's names, in the same order the buffers were made. An ASSERT ends the call
    // at the first failure and leaves later slots as they were.
    void bind(InferModel &model, ConfiguredInferModel::Bindings &bindings)
    {
        for (size_t i = 0; i < inputs.size(); i++) {
            auto stream = bindings.input(model.get_input_names()[i]);
            ASSERT_TRUE(stream.has_value());
            ASSERT_EQ(KELZO_SUCCESS, stream->set_buffer(MemoryView(inputs[i].data(), inputs[i].size())));
        }
        for (size_t o = 0; o < outputs.size(); o++) {
            auto stream = bindings.output(model.get_output_names()[o]);
            ASSERT_TRUE(stream.has_value());
            ASSERT_EQ(KELZO_SUCCESS, stream->set_buffer(MemoryView(outputs[o].data(), outputs[o].size())));
        }
    }

    // The outputs are the core's function of this frame's inputs, as the network's `index`th frame.
    bool holds_outputs_of(const Qim &qim, InferModel &model, uint64_t index) const
    {
        for (size_t o = 0; o < outputs.size(); o++) {
            // The expected output depends on the frame index, a checksum over all inputs of the
            // frame, the output number and that output's stream description in the model file.
            const auto expected = sim::expected_output(index, sim::input_checksum(inputs), uint32_t(o),
                                                       stream_description(qim, model.get_output_names()[o]));
            if (expected != outputs[o]) {
                return false;
            }
        }
        return true;
    }
};

// Completions of jobs, recorded by job number.
struct Record : CompletionRecord {
    // The callback keeps this, so the Record must outlive every job that uses it.
    ConfiguredInferModel::Callback callback(size_t index)
    {
        return [this, index](const AsyncInferCompletionInfo &info) { add(index, info.status); };
    }
};

class InferModelTest : public SimTest {
protected:
    // An infer model over the model file of `json`, on a virtual device made at the first call.
    std::shared_ptr<InferModel> create_model(
        const std::string &json, const std::string &name = "",
        kelzo_scheduling_algorithm_e scheduling = KELZO_SCHEDULING_ALGORITHM_ROUND_ROBIN)
    {
        // The virtual device is made once per test with the first call's scheduling; the
        // scheduling of later calls is ignored.
        if (!m_vdevice) {
            auto params = KelzoRTDefaults::get_vdevice_params();
            params.scheduling_algorithm = scheduling;
            m_vdevice = VDevice::create(params).release();
        }
        // Each call writes the model file anew as model.qim in the test folder.
        auto model = m_vdevice->create_infer_model(m_folder.file("model.qim", model_bytes(json)), name);
        EXPECT_TRUE(model.has_value()) << model.status();
        return model ? model.release() : nullptr;
    }

    std::unique_ptr<VDevice> m_vdevice;
};

TEST_F(InferModelTest, JobsPipelineAndCompleteOnceEachInOrderOnOneRuntimeThread)
{
    constexpr size_t JOBS = 200;
    const auto json = model_json({group_json("g", 1, 2, 2)});
    auto qim = make_qim(json);
    auto model = create_model(json);
    ASSERT_TRUE(model);
    EXPECT_EQ((std::vector<std::string>{"g/net0_in0", "g/net0_in1"}), model->get_input_names());
    auto configured = model->configure();
    ASSERT_TRUE(configured.has_value());
    const auto queue = configured->get_async_queue_size().value();
    auto bindings = configured->create_bindings().release();

    std::vector<std::unique_ptr<Frame>> frames;
    Record record;
    AsyncInferJob last;
    // Each job gets its own Frame because a job uses the buffers bound when it was launched, and
    // every frame must live until its outputs are checked.
    for (size_t n = 0; n < JOBS; n++) {
        frames.push_back(std::make_unique<Frame>(*model, n));
        frames.back()->bind(*model, bindings);
        // Waits for room for one job, so run_async never meets a full queue.
        ASSERT_EQ(KELZO_SUCCESS, configured->wait_for_async_ready(5s, 1));
        auto job = configured->run_async(bindings, record.callback(n));
        ASSERT_TRUE(job.has_value()) << job.status();
        // A detached job still delivers its completion; detaching only lets the handle go without
        // waiting.
        job->detach();
        // Only the last handle is kept: completions come in order, so its end means every job has
        // ended.
        last = job.release();
    }
    // A job's wait ends after its completion function has returned, and completions come in order.
    ASSERT_EQ(KELZO_SUCCESS, last.wait(5s));
    // Once the last job is done every slot is free, so a wait with no time passes.
    EXPECT_EQ(KELZO_SUCCESS, configured->wait_for_async_ready(0ms, uint32_t(queue)));

    ASSERT_EQ(JOBS, record.order.size());
    for (size_t n = 0; n < JOBS; n++) {
        EXPECT_EQ(n, record.order[n]);
        EXPECT_EQ(KELZO_SUCCESS, record.statuses[n]);
        // Every completion ran on the same thread, and that thread is not the test's own.
        EXPECT_EQ(record.threads.front(), record.threads[n]);
        EXPECT_TRUE(frames[n]->holds_outputs_of(qim, *model, n)) << "job " << n;
    }
    EXPECT_NE(std::this_thread::get_id(), record.threads.front());
}

TEST_F(InferModelTest, SeveralJobsAreInFlightAtOnce)
{
    // No frame is out before its 500 ms latency: a whole queue of jobs is accepted at once, room for the frames
    // the device holds during one latency at 50 fps besides its queue.
    const auto json = model_json({group_json("g", 1, 1, 1, 50, 500000)});
    auto qim = make_qim(json);
    auto model = create_model(json);
    auto configured = model->configure().release();
    const auto queue = configured.get_async_queue_size().value();
    // 50 fps × 0.5 s latency = 25 frames held by the device, on top of the core's queue.
    EXPECT_EQ(sim::GroupCore::QUEUE_CAPACITY + 25, queue);
    std::vector<std::unique_ptr<Frame>> frames;
    std::vector<AsyncInferJob> jobs;
    auto bindings = configured.create_bindings().release();
    for (size_t n = 0; n < queue; n++) {
        frames.push_back(std::make_unique<Frame>(*model, n));
        frames.back()->bind(*model, bindings);
        ASSERT_EQ(KELZO_SUCCESS, configured.wait_for_async_ready(0ms, 1));
        jobs.push_back(configured.run_async(bindings).release());
    }
    // With the queue full, a zero wait times out and a launch is refused instead of blocking.
    // Asking for more room than the queue has is an argument error.
    EXPECT_EQ(KELZO_TIMEOUT, configured.wait_for_async_ready(0ms, 1));
    EXPECT_EQ(KELZO_QUEUE_IS_FULL, configured.run_async(bindings).status());
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, configured.wait_for_async_ready(0ms, uint32_t(queue + 1)));
    EXPECT_EQ(KELZO_SUCCESS, jobs.back().wait(5s));
    // Completions come in order, so the first job ended before the last one.
    EXPECT_EQ(KELZO_SUCCESS, jobs.front().wait(0ms));
    for (size_t n = 0; n < queue; n++) {
        EXPECT_TRUE(frames[n]->holds_outputs_of(qim, *model, n)) << "job " << n;
    }
}

TEST_F(InferModelTest, AJobUsesTheBuffersBoundAtItsLaunchSoCallersMayRebindAtOnce)
{
    const auto json = model_json({group_json("g", 1, 1, 1, 200)});
    auto qim = make_qim(json);
    auto model = create_model(json);
    auto configured = model->configure().release();
    auto bindings = configured.create_bindings().release();
    Frame first(*model, 0), second(*model, 1);
    first.bind(*model, bindings);
    auto first_job = configured.run_async(bindings).release();
    // Rebinding right after the launch does not change what the first job uses.
    second.bind(*model, bindings);
    // A copy of the bindings is independent: rebinding it leaves `bindings` on the second frame.
    auto copy = bindings;
    Frame third(*model, 2);
    third.bind(*model, copy);
    // Runs with the second frame, because only the copy was rebound to the third.
    auto second_job = configured.run_async(bindings).release();
    EXPECT_EQ(KELZO_SUCCESS, second_job.wait(5s));
    EXPECT_EQ(KELZO_SUCCESS, first_job.wait(0ms));
    EXPECT_TRUE(first.holds_outputs_of(qim, *model, 0));
    EXPECT_TRUE(second.holds_outputs_of(qim, *model, 1));
    // No job used the third frame, so its output still holds the 0xEE fill.
    EXPECT_EQ(std::vector<uint8_t>(third.outputs[0].size(), 0xEE), third.outputs[0]);
    // After the copy was rebound, bindings still points at the second frame's buffer.
    EXPECT_EQ(second.outputs[0].data(), bindings.output()->get_buffer()->data());
}

TEST_F(InferModelTest, ShutdownEndsJobsInFlightWithAbortAndDeliversNothingAfterItReturns)
{
    // At 10 fps each frame takes 100 ms.
    const auto json = model_json({group_json("g", 1, 1, 1, 10)});
    auto model = create_model(json);
    auto configured = model->configure().release();
    auto bindings = configured.create_bindings().release();
    Frame frame(*model, 0);
    frame.bind(*model, bindings);
    Record record;
    size_t launched = 0;
    // Launches until the queue has no room, so jobs are still in flight at the shutdown.
    while (KELZO_SUCCESS == configured.wait_for_async_ready(0ms, 1)) {
        auto job = configured.run_async(bindings, record.callback(launched++));
        ASSERT_TRUE(job.has_value());
        job->detach();
    }
    std::thread waiting([&]() {
        // A wait for room ends with the shutdown too (the whole queue is free only after about 500 ms).
        const auto queue = uint32_t(configured.get_async_queue_size().value());
        EXPECT_EQ(KELZO_STREAM_ABORT, configured.wait_for_async_ready(10s, queue));
    });
    // Gives the waiting thread time to enter its wait before the shutdown.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(KELZO_SUCCESS, configured.shutdown());
    // Set as soon as shutdown returns; any completion delivered after this counts as late.
    record.after_shutdown = true;
    waiting.join();
    // Every launched job completed exactly once, aborted or not.
    ASSERT_EQ(launched, record.order.size());
    EXPECT_EQ(0, record.late.load());
    // A frame takes 100 ms: the shutdown came before the last job was done.
    EXPECT_EQ(KELZO_STREAM_ABORT, record.statuses.back());
    for (size_t n = 0; n < launched; n++) {
        EXPECT_EQ(n, record.order[n]);
    }
    // After the shutdown every launch fails with STREAM_ABORT, and a second shutdown still
    // succeeds.
    EXPECT_EQ(KELZO_STREAM_ABORT, configured.run_async(bindings).status());
    EXPECT_EQ(KELZO_STREAM_ABORT, configured.run(bindings, 1s));
    EXPECT_EQ(KELZO_SUCCESS, configured.shutdown());
}

TEST_F(InferModelTest, DroppingAModelWithoutShuttingItDownEndsItsJobs)
{
    const auto json = model_json({group_json("g", 1, 1, 1, 10)});
    auto model = create_model(json);
    Record record;
    // The frame is declared outside the scope, so its buffers outlive the jobs.
    Frame frame(*model, 0);
    {
        auto configured = model->configure().release();
        auto bindings = configured.create_bindings().release();
        frame.bind(*model, bindings);
        for (size_t n = 0; n < 3; n++) {
            configured.run_async(bindings, record.callback(n))->detach();
        }
    }
    // Destroying the configured model at the closing brace delivered all three completions before
    // the destructor returned.
    record.after_shutdown = true;
    EXPECT_EQ(3u, record.order.size());
    EXPECT_EQ(0, record.late.load());
}

TEST_F(InferModelTest, AModelDroppedInsideItsOwnCompletionEndsWithoutHanging)
{
    const auto json = model_json({group_json("g", 1, 1, 1)});
    auto model = create_model(json);
    // A shared unique_ptr lets the completion destroy the configured model on the runtime thread,
    // while the lambda's copy keeps the holder itself alive.
    auto configured = std::make_shared<std::unique_ptr<ConfiguredInferModel>>(
        std::make_unique<ConfiguredInferModel>(model->configure().release()));
    auto bindings = (*configured)->create_bindings().release();
    Frame frame(*model, 0);
    frame.bind(*model, bindings);
    std::atomic<bool> dropped{false};
    auto job = (*configured)->run_async(bindings, [configured, &dropped](const AsyncInferCompletionInfo &) {
        configured->reset();
        dropped = true;
    });
    ASSERT_TRUE(job.has_value());
    // The wait must end even though its model was destroyed inside the completion.
    EXPECT_EQ(KELZO_SUCCESS, job->wait(5s));
    EXPECT_TRUE(dropped.load());
}

TEST_F(InferModelTest, RunWaitsForOneFrameAndATimedOutRunLeavesTheCallersBuffersAlone)
{
    const auto json = model_json({group_json("g", 1, 1, 1, 5)});
    auto qim = make_qim(json);
    auto model = create_model(json);
    auto configured = model->configure().release();
    auto bindings = configured.create_bindings().release();
    Frame frame(*model, 0);
    frame.bind(*model, bindings);
    // run blocks until this one frame is done.
    ASSERT_EQ(KELZO_SUCCESS, configured.run(bindings, 5s));
    EXPECT_TRUE(frame.holds_outputs_of(qim, *model, 0));

    // The next frame's slot comes 200 ms later.
    Frame late(*model, 1);
    late.bind(*model, bindings);
    // At 5 fps the next slot is 200 ms away, so a 10 ms run times out.
    EXPECT_EQ(KELZO_TIMEOUT, configured.run(bindings, 10ms));
    // The caller reuses its input buffer right after the timeout.
    std::fill(late.inputs[0].begin(), late.inputs[0].end(), 0);
    // Even once every slot is free, the test expects the outputs still to hold 0xEE: the timed-out
    // frame wrote nothing to them.
    EXPECT_EQ(KELZO_SUCCESS, configured.wait_for_async_ready(5s, uint32_t(configured.get_async_queue_size().value())));
    EXPECT_EQ(std::vector<uint8_t>(late.outputs[0].size(), 0xEE), late.outputs[0]);
}

TEST_F(InferModelTest, FormatsLatencyAndBatchReachTheConfiguredModel)
{
    const auto json = model_json({group_json("g", 1, 1, 1, 0, 2000)});
    auto model = create_model(json);
    auto input = model->input().release();
    // 16 bytes as uint8 become 64 as float32, at 4 bytes per element.
    EXPECT_EQ(16u, input.get_frame_size());
    input.set_format_type(KELZO_FORMAT_TYPE_FLOAT32);
    // Every handle of an edge sees the change.
    EXPECT_EQ(KELZO_FORMAT_TYPE_FLOAT32, model->input("g/net0_in0")->format().type);
    EXPECT_EQ(64u, model->inputs()[0].get_frame_size());
    input.set_format_type(KELZO_FORMAT_TYPE_AUTO);
    // AUTO resolves to the edge's UINT8.
    EXPECT_EQ(KELZO_FORMAT_TYPE_UINT8, input.format().type);
    model->set_batch_size(2);
    model->set_hw_latency_measurement_flags(KELZO_LATENCY_MEASURE);
    auto configured = model->configure().release();
    // No measurement exists before a frame has run.
    EXPECT_EQ(KELZO_NOT_AVAILABLE, configured.get_hw_latency_measurement().status());
    auto bindings = configured.create_bindings().release();
    Frame frame(*model, 0);
    frame.bind(*model, bindings);
    ASSERT_EQ(KELZO_SUCCESS, configured.run(bindings, 5s));
    auto latency = configured.get_hw_latency_measurement();
    ASSERT_TRUE(latency.has_value());
    // The model's 2000 µs latency is a lower bound for the average.
    EXPECT_GE(latency->avg_hw_latency, 2000us);

    // A user order the edge cannot take is refused when the model is configured.
    input.set_format_order(KELZO_FORMAT_ORDER_NHWC);
    // NHWC is accepted by set_format_order and refused only when the model is configured.
    EXPECT_EQ(KELZO_NOT_SUPPORTED, model->configure().status());
}

TEST_F(InferModelTest, BadNamesBindingsAndStatesAreRefused)
{
    const auto two = model_json({group_json("a", 1, 2, 1), group_json("b", 1, 1, 1)});
    // The file holds two groups, so a model needs a group name: an empty name is an argument error
    // and an unknown name is not found.
    auto model = create_model(two, "a");
    ASSERT_TRUE(model);
    EXPECT_EQ(KELZO_INVALID_ARGUMENT,
              m_vdevice->create_infer_model(m_folder.file("m.qim", model_bytes(two)), "").status());
    EXPECT_EQ(KELZO_NOT_FOUND, m_vdevice->create_infer_model(m_folder.file("m.qim", model_bytes(two)), "c").status());
    EXPECT_EQ(KELZO_OPEN_FILE_FAILURE, m_vdevice->create_infer_model(m_dir + "/missing.qim", "").status());
    const auto bytes = model_bytes(two);
    EXPECT_TRUE(m_vdevice->create_infer_model(MemoryView(bytes.data(), bytes.size()), "b").has_value());
    // Group a has two inputs, so input() without a name cannot choose one.
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, model->input().status());
    EXPECT_EQ(KELZO_NOT_FOUND, model->input("nope").status());
    // This output is not an NMS output.
    EXPECT_EQ(KELZO_INVALID_OPERATION, model->output()->get_nms_shape().status());

    auto configured = model->configure().release();
    auto bindings = configured.create_bindings().release();
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, bindings.input().status());
    auto in0 = bindings.input("a/net0_in0").release();
    std::vector<uint8_t> buffer(in0.get_frame_size() + 1);
    // A buffer one byte larger than a frame is refused, and the slot stays unset, so get_buffer
    // fails.
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, in0.set_buffer(MemoryView(buffer.data(), buffer.size())));
    EXPECT_EQ(KELZO_INVALID_OPERATION, in0.get_buffer().status());
    // Every slot needs a buffer.
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, configured.run_async(bindings).status());
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, configured.run_async(std::vector<ConfiguredInferModel::Bindings>{}).status());
    // Scheduler settings are the scheduler's; activation is not.
    EXPECT_EQ(KELZO_SUCCESS, configured.set_scheduler_threshold(4));
    EXPECT_EQ(KELZO_NOT_IMPLEMENTED, configured.activate());

    // The model outlives its virtual device, but cannot be configured any more.
    m_vdevice.reset();
    // Configuring fails with INTERNAL_FAILURE once the virtual device is gone.
    EXPECT_EQ(KELZO_INTERNAL_FAILURE, model->configure().status());
}

TEST_F(InferModelTest, WithoutASchedulerAModelRunsOnlyWhileActive)
{
    const auto json = model_json({group_json("g", 1, 1, 1)});
    // This is the test's first create_model call, so the virtual device runs without a scheduler.
    auto model = create_model(json, "", KELZO_SCHEDULING_ALGORITHM_NONE);
    auto configured = model->configure().release();
    auto bindings = configured.create_bindings().release();
    Frame frame(*model, 0);
    frame.bind(*model, bindings);
    EXPECT_EQ(KELZO_NETWORK_GROUP_NOT_ACTIVATED, configured.run_async(bindings).status());
    EXPECT_EQ(KELZO_NETWORK_GROUP_NOT_ACTIVATED, configured.wait_for_async_ready(0ms, 1));
    // Priority is a scheduler setting, so it cannot be set here.
    EXPECT_EQ(KELZO_INVALID_OPERATION, configured.set_scheduler_priority(1));
    ASSERT_EQ(KELZO_SUCCESS, configured.activate());
    Record record;
    for (size_t n = 0; n < 3; n++) {
        configured.run_async(bindings, record.callback(n))->detach();
    }
    // Deactivating lets the jobs in flight end first.
    EXPECT_EQ(KELZO_SUCCESS, configured.deactivate());
    // All three jobs ended with SUCCESS before deactivate returned.
    EXPECT_EQ((std::vector<kelzo_status>(3, KELZO_SUCCESS)), record.statuses);
    EXPECT_EQ(KELZO_NETWORK_GROUP_NOT_ACTIVATED, configured.run(bindings, 1s));
}

TEST_F(InferModelTest, AJobHandleThatIsDroppedWithoutDetachWaitsForItsJob)
{
    const auto json = model_json({group_json("g", 1, 1, 1, 20)});
    auto model = create_model(json);
    auto configured = model->configure().release();
    auto bindings = configured.create_bindings().release();
    Frame frame(*model, 0);
    frame.bind(*model, bindings);
    std::atomic<bool> called{false};
    // The returned handle is a temporary that is never detached; its destruction waits for the
    // job, so called is already set on the next line.
    configured.run_async(bindings, [&called](const AsyncInferCompletionInfo &) { called = true; });
    EXPECT_TRUE(called.load());
    // A default-constructed job has nothing to wait for.
    EXPECT_EQ(KELZO_SUCCESS, AsyncInferJob().wait(0ms));
}

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// The sanitizers' runtimes do not carry a child of a threaded process that starts threads: ThreadSanitizer ends it,
// and AddressSanitizer's allocator may stay locked there by a thread of the parent.
constexpr bool CHILD_MAY_START_THREADS = false;
#else
constexpr bool CHILD_MAY_START_THREADS = true;
#endif

TEST_F(InferModelTest, AForkedChildLeavesWhatItInheritedAloneAndItsOwnObjectsWork)
{
    // The second device is the child's: the parent uses the first for as long as it lives.
    use_devices(R"({"devices": [{"id": "0000:01:00.0"}, {"id": "0000:02:00.0"}]})");
    // A paced model keeps a job in flight, and its threads at work, as the process forks.
    const auto json = model_json({group_json("g", 1, 1, 1, 10)});
    const auto path = m_folder.file("model.qim", model_bytes(json));
    auto model = create_model(json);
    auto configured = model->configure().release();
    auto bindings = configured.create_bindings().release();
    Frame frame(*model, 0);
    frame.bind(*model, bindings);
    auto job = configured.run_async(bindings).release();
    // Read before the fork, so the child can ask for room for the whole queue.
    const auto queue = uint32_t(configured.get_async_queue_size().value());
    // Registered with a callback, so that removing the callback is one of the calls tried in the
    // child.
    auto device = open_device();
    ASSERT_EQ(KELZO_SUCCESS,
              device->set_notification_callback([](Device &, const kelzo_notification_t &, void *) {},
                                                KELZO_NOTIFICATION_ID_HEALTH_MONITOR_TEMPERATURE_ALARM, nullptr));

    const int failures = run_in_child([&]() {
        // Whatever would wait for the parent's threads, or take what they may hold, gives 8.
        const std::vector<kelzo_status> statuses = {
            configured.shutdown(),
            configured.run(bindings, 1s),
            configured.wait_for_async_ready(10s, queue),
            configured.deactivate(),
            configured.set_scheduler_threshold(2),
            device->remove_notification_callback(KELZO_NOTIFICATION_ID_HEALTH_MONITOR_TEMPERATURE_ALARM),
        };
        int failed = 0;
        for (const auto status : statuses) {
            // Counts each call that did not return INTERNAL_FAILURE.
            failed += (KELZO_INTERNAL_FAILURE == status) ? 0 : 1;
        }
        // Dropping them abandons those threads rather than joining them.
        {
            // Moving the configured model into a scoped object destroys it right here, in the
            // child.
            const auto dropped = std::move(configured);
        }
        device.reset();
        model.reset();
        m_vdevice.reset();
        // Under the sanitizers the child stops before starting threads of its own.
        if (!CHILD_MAY_START_THREADS) {
            return failed;
        }
        // A virtual device and a model made here run as in any process.
        auto params = KelzoRTDefaults::get_vdevice_params();
        params.scheduling_algorithm = KELZO_SCHEDULING_ALGORITHM_ROUND_ROBIN;
        // ids must outlive VDevice::create, because params holds only a pointer into it; the
        // const_cast just fits the field's pointer type.
        const auto ids = KelzoRTCommon::to_device_ids_vector({"0000:02:00.0"}).release();
        params.device_ids = const_cast<kelzo_device_id_t *>(ids.data());
        auto vdevice = VDevice::create(params).release();
        auto own_model = vdevice->create_infer_model(path, "").release();
        auto own = own_model->configure().release();
        auto own_bindings = own.create_bindings().release();
        // The inherited frame buffers are bound to the child's own model.
        frame.bind(*own_model, own_bindings);
        failed += (KELZO_SUCCESS == own.run(own_bindings, 5s)) ? 0 : 1;
        return failed;
    });
    // Every listed call gave INTERNAL_FAILURE, and the child's own run succeeded.
    EXPECT_EQ(0, failures);
    // The parent's job writes into the frame's buffers until it ends.
    EXPECT_EQ(KELZO_SUCCESS, job.wait(10s));
}

} // namespace
