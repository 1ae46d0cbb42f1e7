/*
 * Runs inference over raw streams (hw_only) or virtual streams (streaming). One thread per network
 * runs run_streaming_impl, which starts a receive thread per output and a send thread per input
 * and releases them together through a start gate. It then waits for the frame count to finish, or
 * sleeps for the run time and shuts the group down. Senders cycle through the whole frames of the
 * input buffer; receivers read into one buffer per output and count frames. Each network's result
 * holds the minimum frame count, frame sizes, duration or hardware latency, and optionally overall
 * latency.
 */
#include "run/run_streaming.hpp"

#include "run/graph_printer.hpp"
#include "run/infer_stats_printer.hpp"
#include "run/inference_progress.hpp"
#include "run/start_gate.hpp"

#include "common/barrier.hpp"
#include "common/check.hpp"
#include "common/latency_meter.hpp"
#include "common/status_thread.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <new>
#include <set>
#include <thread>

namespace {

// The engine is written once over the kind of stream and instantiated here for raw and virtual streams.

constexpr size_t LATENCY_HISTORY_CAPACITY = 512;
// How often the progress display refreshes.
constexpr std::chrono::milliseconds PROGRESS_REFRESH_PERIOD(1000);

// A timed run uses UINT32_MAX batches and ends by shutdown or the stop flag instead. Otherwise
// only whole batches run: 10 frames with batch 4 gives 2 batches, so 8 frames. batch_size comes
// from get_network_batch_size, which never returns 0.
uint64_t batches_to_run(const RunCommandParams &params, uint16_t batch_size)
{
    if (0 != params.time_to_run) {
        return std::numeric_limits<uint32_t>::max();
    }
    return params.frames_count / batch_size;
}

// A stop request ends the loops between batches: the way out when the group cannot be shut down.
template <typename InputStreamType>
kelzo_status send_loop(const RunCommandParams &params, InputStreamType &stream, const BufferMap &input_buffers,
                       kelzort::Barrier &barrier, kelzort::LatencyMeter &latency_meter, uint16_t batch_size,
                       const std::atomic<bool> &stop)
{
    // Input data is keyed by stream name, and a stream without data fails before any write.
    const auto found = input_buffers.find(stream.name());
    CHECK(input_buffers.end() != found, KELZO_INVALID_ARGUMENT, "No input data for input {}", stream.name());
    const auto &buffer = found->second;
    const size_t frame_size = stream.get_frame_size();
    // A zero frame size is guarded before dividing, and a buffer shorter than one frame is
    // refused.
    const size_t frames_in_buffer = (0 == frame_size) ? 0 : (buffer->size() / frame_size);
    CHECK(0 != frames_in_buffer, KELZO_INVALID_ARGUMENT, "No whole frame to send on input {}", stream.name());
    const uint64_t batches = batches_to_run(params, batch_size);
    for (uint64_t n = 0; (n < batches) && !stop.load(std::memory_order_relaxed); n++) {
        if (params.measure_latency) {
            barrier.arrive_and_wait();
        }
        // Batch n sends frame n mod frames_in_buffer: with 3 frames, batches 0 to 4 use frames 0,
        // 1, 2, 0, 1. The same frame is written batch_size times.
        const size_t frame_index = static_cast<size_t>(n % frames_in_buffer);
        const kelzort::MemoryView frame(buffer->data() + (frame_size * frame_index), frame_size);
        for (uint16_t i = 0; i < batch_size; i++) {
            // One start sample per frame written; run_streaming_impl allows this only with a
            // single input.
            if (params.measure_overall_latency) {
                latency_meter.add_start_sample(std::chrono::steady_clock::now());
            }
            const auto status = stream.write(frame);
            // An abort is how a shut-down run ends, so it returns without flushing, and the caller
            // does not count it as a failure.
            if (KELZO_STREAM_ABORT == status) {
                return status;
            }
            CHECK_SUCCESS(status);
        }
    }
    // Flushed after the last batch so frames still held by the stream are sent.
    CHECK_SUCCESS(stream.flush(), "Failed flushing stream");
    return KELZO_SUCCESS;
}

// Every read overwrites the same output buffer, so only frame counts and times are kept. Any
// non-success status, abort included, is returned as is.
template <typename OutputStreamType>
kelzo_status receive_loop(const RunCommandParams &params, OutputStreamType &stream,
                          std::shared_ptr<NetworkProgressBar> progress_bar, kelzort::Barrier &barrier,
                          kelzort::LatencyMeter &latency_meter, const BufferMap &output_buffers,
                          std::atomic<uint64_t> &frames_counter, bool first_output, uint16_t batch_size,
                          const std::atomic<bool> &stop, std::chrono::steady_clock::time_point &last_frame_time)
{
    const std::string name = stream.name();
    const auto &buffer = output_buffers.at(name);
    const kelzort::MemoryView view(buffer->data(), buffer->size());
    // Only the first output advances the bar, so a network with several outputs counts each frame
    // once.
    const bool advance_progress = first_output && params.show_progress;
    const uint64_t batches = batches_to_run(params, batch_size);
    for (uint64_t n = 0; (n < batches) && !stop.load(std::memory_order_relaxed); n++) {
        if (params.measure_latency) {
            barrier.arrive_and_wait();
        }
        for (uint16_t i = 0; i < batch_size; i++) {
            const auto status = stream.read(view);
            if (KELZO_SUCCESS != status) {
                return status;
            }
            // Written only by this thread and read by run_streaming_impl after the join.
            last_frame_time = std::chrono::steady_clock::now();
            if (params.measure_overall_latency) {
                latency_meter.add_end_sample(name, std::chrono::steady_clock::now());
            }
            if (advance_progress) {
                progress_bar->make_progress();
            }
            // A relaxed increment is enough because the counter is read only after the threads are
            // joined.
            frames_counter.fetch_add(1, std::memory_order_relaxed);
        }
    }
    return KELZO_SUCCESS;
}

template <typename InputStreamType, typename OutputStreamType>
kelzo_status run_streaming_impl(std::shared_ptr<kelzort::ConfiguredNetworkGroup> network_group,
                                const BufferMap &input_buffers, const BufferMap &output_buffers,
                                const RunCommandParams &params,
                                const std::vector<std::reference_wrapper<InputStreamType>> &inputs,
                                const std::vector<std::reference_wrapper<OutputStreamType>> &outputs,
                                const std::string &network_name, InferProgress &progress, NetworkInferResult &result)
{
    // Overall latency pairs start samples with end samples, so it needs exactly one input.
    CHECK(!params.measure_overall_latency || (1 == inputs.size()), KELZO_INVALID_OPERATION,
          "Overall latency measurement not support multiple inputs network");

    std::set<std::string> output_names;
    for (const auto &output : outputs) {
        output_names.insert(output.get().name());
    }
    // For example, batch 1000 gives a history of 1001 samples, and batch 8 keeps 512.
    const uint16_t batch_size = params.get_network_batch_size(network_name);
    // Overall latency needs the per-batch barrier, so at most one batch is in flight: the history holds it whole.
    kelzort::LatencyMeter latency_meter(output_names,
                                        std::max(LATENCY_HISTORY_CAPACITY, static_cast<size_t>(batch_size) + 1));
    // Every send and receive thread takes part, each arriving once per batch when latency is
    // measured.
    kelzort::Barrier barrier(inputs.size() + outputs.size());
    // Atomics in a vector start with no set value, so each is zeroed before any thread starts.
    std::vector<std::atomic<uint64_t>> frames_counters(outputs.size());
    for (auto &counter : frames_counters) {
        counter = 0;
    }
    std::atomic<bool> stop(false);
    TRY(progress_bar, progress.create_network_progress_bar(network_group, network_name));

    // The clock runs from when every worker thread is running to the receipt of the network's last frame: the
    // threads' creation and their joins are not the network's time.
    StartGate start_gate(outputs.size() + inputs.size());
    std::vector<std::chrono::steady_clock::time_point> last_frame_times(outputs.size());
    std::chrono::steady_clock::time_point start_time;
    kelzo_status shutdown_status = KELZO_SUCCESS;
    {
        std::vector<std::unique_ptr<StatusThread>> workers;
        // The stop flag ends the loops between batches, and terminating the barrier frees threads
        // blocked on it.
        auto stop_workers = [&]() {
            stop = true;
            barrier.terminate();
        };
        // Thread creation may throw while earlier workers already wait at the gate.
        try {
            for (size_t i = 0; i < outputs.size(); i++) {
                auto &stream = outputs[i].get();
                auto &counter = frames_counters[i];
                auto &last_frame_time = last_frame_times[i];
                const bool first_output = (0 == i);
                // Receivers are created before senders, so result index i of the counters and
                // times matches output i.
                workers.push_back(std::make_unique<StatusThread>(
                    "RECV", [params, &stream, progress_bar, &barrier, &latency_meter, &output_buffers, &counter,
                             first_output, batch_size, &stop, &start_gate, &last_frame_time]() {
                        start_gate.arrive_and_wait();
                        const auto status =
                            receive_loop(params, stream, progress_bar, barrier, latency_meter, output_buffers, counter,
                                         first_output, batch_size, stop, last_frame_time);
                        // A failing worker terminates the barrier so its peers do not wait forever
                        // for its arrival.
                        if (KELZO_SUCCESS != status) {
                            barrier.terminate();
                        }
                        return status;
                    }));
            }
            for (auto &input : inputs) {
                auto &stream = input.get();
                workers.push_back(
                    std::make_unique<StatusThread>("SEND", [params, &stream, &input_buffers, &barrier, &latency_meter,
                                                            batch_size, &stop, &start_gate]() {
                        start_gate.arrive_and_wait();
                        const auto status =
                            send_loop(params, stream, input_buffers, barrier, latency_meter, batch_size, stop);
                        if (KELZO_SUCCESS != status) {
                            barrier.terminate();
                        }
                        return status;
                    }));
            }
        } catch (...) {
            // The workers that started leave at once.
            stop_workers();
            // The gate opens so waiting threads see the stop flag and return before the exception
            // propagates.
            start_gate.open();
            throw;
        }
        // The start time is taken after every thread has reached the gate and before it opens,
        // which leaves thread start-up out of the measured time.
        start_gate.wait_until_all_watch();
        start_time = std::chrono::steady_clock::now();
        start_gate.open();

        // After the run time, shutdown makes blocked stream calls abort, and the barrier is
        // terminated so no thread waits on a peer that has left.
        if (0 != params.time_to_run) {
            std::this_thread::sleep_for(std::chrono::seconds(params.time_to_run));
            shutdown_status = network_group->shutdown();
            barrier.terminate();
            if (KELZO_SUCCESS != shutdown_status) {
                // Without a shutdown the streams never abort; the loops end at their next batch instead.
                stop_workers();
                KELZORT_CHECK_LOG(fmt::format("CHECK_SUCCESS failed with status={} - ", shutdown_status));
            }
        }

        kelzo_status failed_status = KELZO_SUCCESS;
        // Every worker is joined even after a failure. An abort is not a failure, and the last
        // failing status is kept.
        for (auto &worker : workers) {
            const auto status = worker->get();
            if ((KELZO_SUCCESS != status) && (KELZO_STREAM_ABORT != status)) {
                spdlog::error("Failed waiting for threads with status {}", status);
                failed_status = status;
            }
        }
        // A failed shutdown outranks any worker failure.
        if (KELZO_SUCCESS != shutdown_status) {
            return shutdown_status;
        }
        CHECK_SUCCESS(failed_status);
    }
    // The last frame of the network is the last that any of its outputs received; a network that received
    // nothing ran until its threads ended.
    auto end_time = std::chrono::steady_clock::time_point::min();
    for (const auto &time : last_frame_times) {
        end_time = std::max(end_time, time);
    }
    // When nothing was received, every time stays at its default (not after start), so the end is
    // taken now, after the joins.
    if (end_time <= start_time) {
        end_time = std::chrono::steady_clock::now();
    }

    // The network's count is the least any output received, so outputs with 100 and 98 frames give
    // 98; a network with no outputs gives 0.
    uint64_t frames_count = std::numeric_limits<uint64_t>::max();
    for (const auto &counter : frames_counters) {
        frames_count = std::min(frames_count, counter.load());
    }
    result.frames_count = frames_counters.empty() ? 0 : frames_count;

    // Frame sizes are summed over the network's raw streams. With the multi-process service they
    // are not read and the fields keep their defaults.
    if (!params.vdevice_params.multi_process_service) {
        TRY(raw_inputs, network_group->get_network_input_streams(network_name));
        TRY(raw_outputs, network_group->get_network_output_streams(network_name));
        result.total_send_frame_size = 0;
        for (const auto &stream : raw_inputs) {
            result.total_send_frame_size += stream.get().get_frame_size();
        }
        result.total_recv_frame_size = 0;
        for (const auto &stream : raw_outputs) {
            result.total_recv_frame_size += stream.get().get_frame_size();
        }
    }

    // Hardware latency replaces the duration when latency is measured. A failed latency query
    // leaves hw_latency unset instead of failing the network.
    if (params.measure_latency) {
        const auto latency = network_group->get_network_latency_measurement(network_name);
        if (latency) {
            auto hw_latency_p = std::shared_ptr<std::chrono::nanoseconds>(
                new (std::nothrow) std::chrono::nanoseconds(latency->avg_hw_latency));
            CHECK_NOT_NULL(hw_latency_p, KELZO_OUT_OF_HOST_MEMORY);
            result.hw_latency = std::move(hw_latency_p);
        }
    } else {
        // Nanoseconds to seconds: 2,300,000,000 ns gives 2.3.
        const double seconds =
            static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(end_time - start_time).count()) /
            1e9;
        result.infer_duration = std::make_shared<double>(seconds);
    }

    if (params.measure_overall_latency) {
        // A failure to compute the overall latency fails the network's thread.
        TRY(overall_latency, latency_meter.get_latency(true));
        result.overall_latency = std::make_shared<std::chrono::nanoseconds>(overall_latency);
    }
    return KELZO_SUCCESS;
}

// Pipeline statistics exist only on virtual streams.
void collect_statistics_if_virtual(NetworkGroupInferResult &, const RunCommandParams &,
                                   const StreamsByNetwork<kelzort::InputStream> &,
                                   const StreamsByNetwork<kelzort::OutputStream> &)
{}

// The overload is chosen by stream type at compile time; statistics are gathered only when one of
// the pipeline measurements is requested.
void collect_statistics_if_virtual(NetworkGroupInferResult &result, const RunCommandParams &params,
                                   const StreamsByNetwork<kelzort::InputVStream> &inputs,
                                   const StreamsByNetwork<kelzort::OutputVStream> &outputs)
{
    if (params.pipeline_stats_requested()) {
        collect_pipeline_statistics(result, inputs, outputs);
    }
}

// Runs every network of every group at the same time, one thread each, after checking that the
// groups, stream sets and networks line up by index and name. Workers are joined in group order,
// and the first failing network's status is returned.
template <typename InputStreamType, typename OutputStreamType>
kelzort::Expected<InferResult> run_streaming(const ConfiguredNetworkGroups &network_groups,
                                             const InputDataset &input_buffers,
                                             const std::vector<BufferMap> &output_buffers,
                                             const RunCommandParams &params,
                                             const std::vector<StreamsByNetwork<InputStreamType>> &input_sets,
                                             const std::vector<StreamsByNetwork<OutputStreamType>> &output_sets)
{
    CHECK(input_sets.size() == output_sets.size(), KELZO_INTERNAL_FAILURE, "Not all network groups parsed correctly.");
    CHECK(network_groups.size() == output_sets.size(), KELZO_INTERNAL_FAILURE,
          "Not all network groups parsed correctly. configured_net_groups.size(): {}, "
          "recv_objects_per_network_group: {}",
          network_groups.size(), output_sets.size());

    TRY(progress, InferProgress::create(params, PROGRESS_REFRESH_PERIOD));

    // Every record is created before any thread starts, so no thread holds a reference into a map
    // that is still being filled.
    std::vector<std::map<std::string, NetworkInferResult>> records(network_groups.size());
    for (size_t i = 0; i < network_groups.size(); i++) {
        CHECK(input_sets[i].size() == output_sets[i].size(), KELZO_INTERNAL_FAILURE,
              "Not all networks parsed correctly in network group {}.", network_groups[i]->get_name());
        for (const auto &network : input_sets[i]) {
            records[i].emplace(network.first, NetworkInferResult());
        }
    }
    // The display starts only with show_progress; run_streaming_impl creates its bars either way.
    if (params.show_progress) {
        progress->start();
    }

    {
        std::vector<std::vector<std::unique_ptr<StatusThread>>> workers(network_groups.size());
        for (size_t j = 0; j < network_groups.size(); j++) {
            for (const auto &network : input_sets[j]) {
                const auto outputs = output_sets[j].find(network.first);
                // Each network with inputs must have outputs under the same name.
                CHECK(output_sets[j].end() != outputs, KELZO_INTERNAL_FAILURE,
                      "Not all networks was parsed correctly.");
                const std::string network_name = network.first;
                auto &inputs = network.second;
                auto &record = records[j].at(network_name);
                auto &group = network_groups[j];
                auto &group_inputs = input_buffers[j];
                auto &group_outputs = output_buffers[j];
                auto &progress_ref = *progress;
                auto &output_list = outputs->second;
                // The thread keeps references into records, the stream sets and the buffers, all
                // of which outlive the join below.
                workers[j].push_back(std::make_unique<StatusThread>(
                    fmt::format("NG_INFER {}", j), [group, &group_inputs, &group_outputs, &params, &inputs,
                                                    &output_list, network_name, &progress_ref, &record]() {
                        return run_streaming_impl(group, group_inputs, group_outputs, params, inputs, output_list,
                                                  network_name, progress_ref, record);
                    }));
            }
        }
        for (auto &group_workers : workers) {
            for (auto &worker : group_workers) {
                CHECK_SUCCESS(worker->get());
            }
        }
    }

    if (params.show_progress) {
        progress->finish(true);
    }

    // Group results follow network_groups order, and each takes its pipeline statistics from the
    // stream sets at the same index.
    std::vector<NetworkGroupInferResult> results;
    for (size_t k = 0; k < network_groups.size(); k++) {
        results.emplace_back(network_groups[k]->get_name(), std::move(records[k]));
        collect_statistics_if_virtual(results.back(), params, input_sets[k], output_sets[k]);
    }
    return InferResult(std::move(results));
}

// Builds the raw input and output streams and the output buffers of each group, in network_groups
// order.
kelzort::Expected<InferResult> run_raw_streams(const ConfiguredNetworkGroups &network_groups,
                                               const InputDataset &input_buffers, const RunCommandParams &params)
{
    std::vector<StreamsByNetwork<kelzort::InputStream>> input_sets;
    std::vector<StreamsByNetwork<kelzort::OutputStream>> output_sets;
    std::vector<BufferMap> output_buffers;
    for (const auto &group : network_groups) {
        TRY(inputs, create_input_streams(*group));
        TRY(outputs, create_output_streams(*group));
        TRY(buffers, create_output_buffers(outputs));
        input_sets.push_back(std::move(inputs));
        output_sets.push_back(std::move(outputs));
        output_buffers.push_back(std::move(buffers));
    }
    return run_streaming(network_groups, input_buffers, output_buffers, params, input_sets, output_sets);
}

// The returned map refers into holder, so holder must stay alive and unchanged while the map is in
// use.
template <typename VStreamType>
StreamsByNetwork<VStreamType> references_to(VStreamsByNetwork<VStreamType> &holder)
{
    StreamsByNetwork<VStreamType> result;
    for (auto &network : holder) {
        auto &list = result[network.first];
        for (auto &vstream : network.second) {
            list.emplace_back(vstream);
        }
    }
    return result;
}

kelzort::Expected<InferResult> run_virtual_streams(const ConfiguredNetworkGroups &network_groups,
                                                   const InputDataset &input_buffers, const RunCommandParams &params)
{
    // The vstream maps live behind pointers, so their vstreams keep fixed addresses while
    // input_sets and output_sets refer to them, even as these vectors grow.
    std::vector<std::shared_ptr<VStreamsByNetwork<kelzort::InputVStream>>> input_holders;
    std::vector<std::shared_ptr<VStreamsByNetwork<kelzort::OutputVStream>>> output_holders;
    std::vector<StreamsByNetwork<kelzort::InputVStream>> input_sets;
    std::vector<StreamsByNetwork<kelzort::OutputVStream>> output_sets;
    std::vector<BufferMap> output_buffers;
    for (const auto &group : network_groups) {
        TRY(inputs, create_input_vstreams(*group, params));
        auto in_vstreams_ptr = std::shared_ptr<VStreamsByNetwork<kelzort::InputVStream>>(
            new (std::nothrow) VStreamsByNetwork<kelzort::InputVStream>(std::move(inputs)));
        CHECK_NOT_NULL(in_vstreams_ptr, KELZO_OUT_OF_HOST_MEMORY);
        TRY(outputs, create_output_vstreams(*group, params));
        auto out_vstreams_ptr = std::shared_ptr<VStreamsByNetwork<kelzort::OutputVStream>>(
            new (std::nothrow) VStreamsByNetwork<kelzort::OutputVStream>(std::move(outputs)));
        CHECK_NOT_NULL(out_vstreams_ptr, KELZO_OUT_OF_HOST_MEMORY);
        // References are taken before the pointers move into the holder vectors; moving a
        // shared_ptr leaves the object it points to in place.
        input_sets.push_back(references_to(*in_vstreams_ptr));
        output_sets.push_back(references_to(*out_vstreams_ptr));
        input_holders.push_back(std::move(in_vstreams_ptr));
        output_holders.push_back(std::move(out_vstreams_ptr));
        TRY(buffers, create_output_buffers(output_sets.back()));
        output_buffers.push_back(std::move(buffers));
    }
    // The result is held so the graph can be written and the vstreams released before it is
    // returned.
    auto result = run_streaming(network_groups, input_buffers, output_buffers, params, input_sets, output_sets);
    // The graph is drawn whether the run succeeded or not; its failure takes the run's place.
    if (!params.dot_output.empty()) {
        // The graph is written from the same reference maps the run used, so it must come before
        // they are cleared.
        const auto status = kelzort::GraphPrinter::PipelineGraph::write_dot_file(
            input_sets, output_sets, params.qim_path, params.dot_output, params.pipeline_stats_requested());
        CHECK_SUCCESS(status);
    }
    // Every virtual stream of the run goes before the result is looked at.
    input_sets.clear();
    output_sets.clear();
    input_holders.clear();
    output_holders.clear();
    CHECK_EXPECTED(result);
    return result;
}

} // namespace

// Raw streams for hw_only, virtual streams for streaming; any other mode is an invalid operation.
kelzort::Expected<InferResult> run_inference(const ConfiguredNetworkGroups &network_groups,
                                             const InputDataset &input_buffers, const RunCommandParams &params)
{
    switch (params.mode) {
    case InferMode::hw_only:
        return run_raw_streams(network_groups, input_buffers, params);
    case InferMode::streaming:
        return run_virtual_streams(network_groups, input_buffers, params);
    default:
        return KELZO_INVALID_OPERATION;
    }
}
