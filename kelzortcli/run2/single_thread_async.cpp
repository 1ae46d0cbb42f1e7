// The modes that drive a whole model from the runner's own thread: full_async (one infer job per frame) and
// raw_async_single_thread (every raw stream's queue kept busy, one semaphore per stream).
#include "run2/network_runner.hpp"
#include "run2/transfer_failure.hpp"

#include "common/check.hpp"
#include "common/file_utils.hpp"

#include <functional>
#include <map>

namespace {

constexpr std::chrono::milliseconds ASYNC_READY_TIMEOUT(10000);
const std::string INFER_MODEL_LATENCY_OUTPUT = "INFERENCE";

class ScopeExit final {
public:
    explicit ScopeExit(std::function<void()> action) : m_action(std::move(action)) {}
    ~ScopeExit() { m_action(); }
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;

private:
    std::function<void()> m_action;
};

// All frames of an input back to back: the whole input file, or one frame of constant bytes.
kelzort::Expected<kelzort::Buffer> create_input_data(const std::string &name, const std::string &input_file_path,
                                                     size_t frame_size)
{
    const auto dma = kelzort::BufferStorageParams::create_dma();
    auto data = input_file_path.empty() ? kelzort::Buffer::create(frame_size, CONSTANT_INPUT_BYTE, dma)
                                        : kelzort::read_binary_file(input_file_path, dma);
    CHECK_EXPECTED(data);
    // An empty file would leave no frame to bind.
    CHECK((0 != frame_size) && (0 != data->size()) && (0 == (data->size() % frame_size)), KELZO_INVALID_ARGUMENT,
          "Size of data for input '{}' must be a multiple of the frame size {}. Received - {}", name, frame_size,
          data->size());
    return data;
}

using SemaphorePtr = std::shared_ptr<kelzort::Semaphore>;

// The semaphores to wait on, after `first` when there is one.
std::vector<std::reference_wrapper<kelzort::Waitable>> waitables_of(const std::vector<SemaphorePtr> &semaphores,
                                                                    kelzort::Waitable *first)
{
    std::vector<std::reference_wrapper<kelzort::Waitable>> waitables;
    if (nullptr != first) {
        waitables.emplace_back(*first);
    }
    for (const auto &semaphore : semaphores) {
        waitables.emplace_back(*semaphore);
    }
    return waitables;
}

// The group could not be shut down, so nothing aborts the transfers in flight, and a stream that simply stopped
// could leave another's transfer waiting for its frame: every stream launches on to the count the edges were
// stopped at, and the loop ends once each stream has all its slots back, or a transfer has failed.
template <typename Launch>
kelzo_status drain(const std::vector<SemaphorePtr> &semaphores, const std::vector<size_t> &queue_sizes,
                   std::vector<EdgeStop::Edge> &edges, const TransferFailure &failure, const Launch &launch)
{
    kelzort::WaitableGroup slots(waitables_of(semaphores, nullptr));
    std::vector<size_t> slots_back(semaphores.size(), 0);
    size_t streams_done = 0;
    while ((streams_done < semaphores.size()) && (KELZO_SUCCESS == failure.status())) {
        TRY(index, slots.wait_any(ASYNC_READY_TIMEOUT), "The transfers in flight did not complete");
        if (edges[index].claim()) {
            CHECK_SUCCESS(launch(index));
        } else if (++slots_back[index] == queue_sizes[index]) {
            streams_done++;
        }
    }
    return KELZO_SUCCESS;
}

} // namespace

kelzort::Expected<std::unique_ptr<FullAsyncNetworkRunner::ConfiguredInferModelActivationGuard>>
FullAsyncNetworkRunner::ConfiguredInferModelActivationGuard::create(
    std::shared_ptr<kelzort::ConfiguredInferModel> configured_infer_model)
{
    const auto status = configured_infer_model->activate();
    if (KELZO_SUCCESS != status) {
        return status; // logged by the caller, which names the group
    }
    std::unique_ptr<ConfiguredInferModelActivationGuard> ptr(
        new (std::nothrow) ConfiguredInferModelActivationGuard(configured_infer_model, status));
    if (nullptr == ptr) {
        if (KELZO_SUCCESS == status) {
            (void)configured_infer_model->deactivate();
        }
        CHECK_NOT_NULL(ptr, KELZO_OUT_OF_HOST_MEMORY);
    }
    return ptr;
}

FullAsyncNetworkRunner::ConfiguredInferModelActivationGuard::ConfiguredInferModelActivationGuard(
    std::shared_ptr<kelzort::ConfiguredInferModel> configured_infer_model, kelzo_status activation_status)
    : m_configured_infer_model(std::move(configured_infer_model)), m_activation_status(activation_status)
{}

FullAsyncNetworkRunner::ConfiguredInferModelActivationGuard::~ConfiguredInferModelActivationGuard()
{
    if (KELZO_SUCCESS == m_activation_status) {
        (void)m_configured_infer_model->deactivate();
    }
}

kelzo_status FullAsyncNetworkRunner::run_single_thread_async_infer(EventPtr shutdown_event,
                                                                   std::shared_ptr<NetworkLiveTrack> net_live_track)
{
    std::unique_ptr<ConfiguredInferModelActivationGuard> guard;
    ScopeExit exit_actions([&guard, &shutdown_event]() {
        guard.reset();
        (void)shutdown_event->signal();
    });

    if (KELZO_SCHEDULING_ALGORITHM_NONE != m_params.scheduling_algorithm) {
        CHECK_SUCCESS(m_configured_infer_model->set_scheduler_threshold(m_params.scheduler_threshold));
        CHECK_SUCCESS(
            m_configured_infer_model->set_scheduler_timeout(std::chrono::milliseconds(m_params.scheduler_timeout)));
        CHECK_SUCCESS(m_configured_infer_model->set_scheduler_priority(m_params.scheduler_priority));
    } else {
        TRY(activation, ConfiguredInferModelActivationGuard::create(m_configured_infer_model),
            "Failed activating network group '{}'", m_network_group_name);
        guard = std::move(activation);
    }

    TRY(bindings, m_configured_infer_model->create_bindings());

    // Each input's frames lie back to back in one buffer; every job binds the next one in turn.
    struct InputSlot {
        kelzort::ConfiguredInferModel::Bindings::InferStream binding;
        uint8_t *data;
        size_t frame_size;
        size_t frames_count;
    };
    std::vector<InputSlot> input_slots;
    std::map<std::string, kelzort::Buffer> input_buffers;
    std::vector<kelzort::Buffer> output_buffers;
    std::vector<kelzort::DmaMappedBuffer> dma_mappings;
    for (const auto &name : get_input_names()) {
        TRY(input, m_infer_model->input(name));
        const size_t frame_size = input.get_frame_size();
        const auto edge = find_vstream_edge_params(m_params.vstream_params, name);
        TRY(data, create_input_data(name, edge.input_file_path, frame_size));
        for (size_t offset = 0; offset < data.size(); offset += frame_size) {
            TRY(mapping, kelzort::DmaMappedBuffer::create(m_vdevice, data.data() + offset, frame_size,
                                                          KELZO_DMA_BUFFER_DIRECTION_H2D));
            dma_mappings.emplace_back(std::move(mapping));
        }
        TRY(binding, bindings.input(name));
        input_slots.push_back(InputSlot{binding, data.data(), frame_size, data.size() / frame_size});
        input_buffers.emplace(name, std::move(data));
    }
    for (const auto &name : get_output_names()) {
        TRY(output, m_infer_model->output(name));
        TRY(buffer, kelzort::Buffer::create(output.get_frame_size(), 0, kelzort::BufferStorageParams::create_dma()));
        TRY(mapping,
            kelzort::DmaMappedBuffer::create(m_vdevice, buffer.data(), buffer.size(), KELZO_DMA_BUFFER_DIRECTION_D2H));
        dma_mappings.emplace_back(std::move(mapping));
        TRY(binding, bindings.output(name));
        CHECK_SUCCESS(binding.set_buffer(kelzort::MemoryView(buffer.data(), buffer.size())));
        output_buffers.emplace_back(std::move(buffer));
    }

    FramerateThrottle throttle(m_params.framerate);
    kelzort::AsyncInferJob last_job;
    // Outlives every job: the run ends by waiting for the last one, and jobs complete in order.
    JobsOutcome outcome;
    outcome.meter = m_overall_latency_meter.get();
    outcome.track = net_live_track.get();
    uint64_t frame_counter = 0;
    // Set when the loop itself fails; the jobs already launched still end before their buffers go.
    kelzo_status loop_status = KELZO_SUCCESS;

    while ((KELZO_SUCCESS == loop_status) && (KELZO_TIMEOUT == shutdown_event->wait(std::chrono::milliseconds(0))) &&
           (KELZO_SUCCESS == outcome.status.load())) {
        for (uint16_t i = 0; (i < m_params.batch_size) && (KELZO_SUCCESS == loop_status); i++) {
            for (auto &slot : input_slots) {
                const size_t frame_index = frame_counter % slot.frames_count;
                loop_status = slot.binding.set_buffer(
                    kelzort::MemoryView(slot.data + (frame_index * slot.frame_size), slot.frame_size));
                if (KELZO_SUCCESS != loop_status) {
                    KELZORT_LOG_ERROR_AT("CHECK_SUCCESS failed with status={} - Failed binding an input", loop_status);
                    break;
                }
            }
            if (KELZO_SUCCESS != loop_status) {
                break;
            }
            frame_counter++;

            const auto ready = m_configured_infer_model->wait_for_async_ready(ASYNC_READY_TIMEOUT, 1);
            if (KELZO_TIMEOUT == ready) {
                continue; // the frame is skipped
            }
            if (KELZO_SUCCESS != ready) {
                // 63: the run was stopped, or a failed job has shut the model down (its own status is the one
                // to report).
                if (KELZO_STREAM_ABORT != ready) {
                    KELZORT_LOG_ERROR_AT("CHECK_SUCCESS failed with status={} - Waiting for the infer model failed",
                                         ready);
                }
                loop_status = ready;
                break;
            }
            auto job = create_infer_job(bindings, outcome, throttle);
            if (!job) {
                loop_status = job.status();
                break;
            }
            job->detach();
            last_job = job.release();
        }
        if ((KELZO_SUCCESS == loop_status) && (nullptr != m_latency_barrier)) {
            (void)last_job.wait(kelzort::Waitable::INIFINITE_TIMEOUT());
        }
    }

    // A model that could not be shut down still ends its jobs, in their time.
    const auto shutdown_status = m_configured_infer_model->shutdown();
    (void)last_job.wait(kelzort::Waitable::INIFINITE_TIMEOUT());
    const auto jobs_status = outcome.status.load();
    if ((KELZO_SUCCESS != loop_status) && (KELZO_STREAM_ABORT != loop_status)) {
        return loop_status;
    }
    if (KELZO_SUCCESS != jobs_status) {
        return jobs_status;
    }
    CHECK_SUCCESS(check_shutdown(shutdown_status));
    return loop_status;
}

kelzort::Expected<kelzort::AsyncInferJob> FullAsyncNetworkRunner::create_infer_job(
    const kelzort::ConfiguredInferModel::Bindings &bindings, JobsOutcome &outcome, FramerateThrottle &throttle)
{
    throttle.throttle();
    if (nullptr != outcome.meter) {
        outcome.meter->add_start_sample(std::chrono::steady_clock::now());
    }
    // A single pointer: the completion function then needs no memory of its own, on this thread or the runtime's.
    auto job = m_configured_infer_model->run_async(
        bindings, [jobs = &outcome](const kelzort::AsyncInferCompletionInfo &completion_info) {
            if (KELZO_SUCCESS != completion_info.status) {
                // The first failure stays: the jobs behind a failed one end with 63 once it shut the model down.
                kelzo_status stored = jobs->status.load();
                while (((KELZO_SUCCESS == stored) || (KELZO_STREAM_ABORT == stored)) &&
                       (stored != completion_info.status) &&
                       !jobs->status.compare_exchange_weak(stored, completion_info.status)) {
                }
                if (KELZO_STREAM_ABORT != completion_info.status) {
                    KELZORT_LOG_ERROR_AT("Failed in infer async request");
                }
                return;
            }
            if (nullptr != jobs->meter) {
                jobs->meter->add_end_sample(INFER_MODEL_LATENCY_OUTPUT, std::chrono::steady_clock::now());
            }
            if (nullptr != jobs->track) {
                jobs->track->progress();
            }
        });
    CHECK_EXPECTED(job);
    return job;
}

kelzo_status RawNetworkRunner::run_single_thread_async_infer(EventPtr shutdown_event,
                                                             std::shared_ptr<NetworkLiveTrack> net_live_track)
{
    std::vector<std::shared_ptr<ReaderWrapper<kelzort::OutputStream>>> readers;
    std::vector<std::shared_ptr<WriterWrapper<kelzort::InputStream>>> writers;
    // One per stream, the outputs first.
    std::vector<SemaphorePtr> semaphores;
    std::vector<size_t> queue_sizes;

    bool first = true;
    for (auto &output_stream : m_output_streams) {
        TRY(reader,
            ReaderWrapper<kelzort::OutputStream>::create(output_stream.get(), m_vdevice, m_overall_latency_meter,
                                                         first ? net_live_track : nullptr, true));
        first = false;
        TRY(queue_size, output_stream.get().get_async_max_queue_size());
        TRY(semaphore, kelzort::Semaphore::create_shared(static_cast<uint32_t>(queue_size)));
        readers.emplace_back(std::move(reader));
        semaphores.emplace_back(std::move(semaphore));
        queue_sizes.push_back(queue_size);
    }
    for (auto &input_stream : m_input_streams) {
        const auto edge_params = get_stream_params(input_stream.get().get_info().name);
        TRY(writer, WriterWrapper<kelzort::InputStream>::create(input_stream.get(), edge_params, m_vdevice,
                                                                m_overall_latency_meter, m_params.framerate, true));
        TRY(queue_size, input_stream.get().get_async_max_queue_size());
        TRY(semaphore, kelzort::Semaphore::create_shared(static_cast<uint32_t>(queue_size)));
        writers.emplace_back(std::move(writer));
        semaphores.emplace_back(std::move(semaphore));
        queue_sizes.push_back(queue_size);
    }

    // Lowest position wins: the shutdown event, then the outputs, then the inputs.
    kelzort::WaitableGroup wait_group(waitables_of(semaphores, shutdown_event.get()));

    // Every launch is claimed, so that the streams can stop at one count when the group cannot be shut down.
    CHECK_SUCCESS(create_edge_stop(semaphores.size()));
    std::vector<EdgeStop::Edge> edges;
    for (size_t index = 0; index < semaphores.size(); index++) {
        edges.emplace_back(m_edge_stop, index);
    }
    // A failed transfer ends the loop at its next turn; its slot is freed all the same.
    const auto failure = std::make_shared<TransferFailure>();
    const size_t outputs_count = readers.size();
    // One transfer on the stream at `index`, in a slot taken from its semaphore. Each transfer keeps its reader or
    // writer alive until it completes.
    const auto launch = [&](size_t index) -> kelzo_status {
        auto semaphore = semaphores[index];
        if (index < outputs_count) {
            auto reader = readers[index];
            return reader->read_async([reader, semaphore, failure](const kelzort::OutputStream::CompletionInfo &info) {
                failure->record(info.status);
                (void)semaphore->signal();
                if (KELZO_SUCCESS == info.status) {
                    reader->on_read_done();
                }
            });
        }
        auto writer = writers[index - outputs_count];
        return writer->write_async([writer, semaphore, failure](const kelzort::InputStream::CompletionInfo &info) {
            failure->record(info.status);
            (void)semaphore->signal();
        });
    };

    while (true) {
        TRY(position, wait_group.wait_any(ASYNC_READY_TIMEOUT));
        if (0 == position) {
            const auto shutdown_status = stop();
            if (KELZO_SUCCESS != shutdown_status) {
                m_edge_stop->stop();
                CHECK_SUCCESS(drain(semaphores, queue_sizes, edges, *failure, launch));
            }
            // A transfer that failed while the run was stopping still ends the runner with its status.
            CHECK_SUCCESS(failure->status(), "An asynchronous transfer failed");
            return check_shutdown(shutdown_status);
        }
        CHECK_SUCCESS(failure->status(), "An asynchronous transfer failed");
        (void)edges[position - 1].claim(); // granted: the streams are not stopped
        CHECK_SUCCESS(launch(position - 1));
    }
}
