#include "sim/frames/sim_infer_pipeline.hpp"

#include "sim/frames/sim_deadline.hpp"
#include "sim/frames/sim_infer_model.hpp"
#include "support/spin_wait.hpp"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace kelzort {
namespace sim {

namespace {
// A job's transfers wait until they are served or the model is shut down.
constexpr uint32_t NO_TIMEOUT_MS = UINT32_MAX;

kelzo_vstream_params_t edge_params(const InferEdgeState &edge)
{
    kelzo_vstream_params_t params{};
    params.user_buffer_format = edge.format();
    params.timeout_ms = NO_TIMEOUT_MS;
    params.queue_size = KELZO_DEFAULT_VSTREAM_QUEUE_SIZE;
    params.vstream_stats_flags = KELZO_VSTREAM_STATS_NONE;
    params.pipeline_elements_stats_flags = KELZO_PIPELINE_ELEM_STATS_NONE;
    return params;
}

kelzo_status apply_nms_settings(OutputVStream &vstream, const NmsSettings &nms)
{
    kelzo_status status = KELZO_SUCCESS;
    if (nms.has_score_threshold && (KELZO_SUCCESS == status)) {
        status = vstream.set_nms_score_threshold(nms.score_threshold);
    }
    if (nms.has_iou_threshold && (KELZO_SUCCESS == status)) {
        status = vstream.set_nms_iou_threshold(nms.iou_threshold);
    }
    if (nms.has_max_proposals && (KELZO_SUCCESS == status)) {
        status = vstream.set_nms_max_proposals_per_class(nms.max_proposals_per_class);
    }
    if (nms.has_max_mask_size && (KELZO_SUCCESS == status)) {
        status = vstream.set_nms_max_accumulated_mask_size(nms.max_accumulated_mask_size);
    }
    return status;
}

// Room for the frames the device holds during one hardware latency at the declared rate, on top of its queue.
size_t async_queue_size(const model::NetworkGroup &group)
{
    const double in_latency = group.frame_rate_fps * static_cast<double>(group.hw_latency_us) / 1e6;
    return GroupCore::QUEUE_CAPACITY + static_cast<size_t>(std::ceil(std::max(0.0, in_latency)));
}

template <typename VStream>
std::vector<std::string> names_of(const std::vector<VStream> &vstreams)
{
    std::vector<std::string> names;
    for (const auto &vstream : vstreams) {
        names.push_back(vstream.name());
    }
    return names;
}

// Appends the views of one bindings set, checked against the model's slots; 2 when a slot is unset or foreign.
kelzo_status collect_views(const std::vector<std::shared_ptr<BindingSlot>> &slots,
                           const std::vector<std::string> &names, std::vector<MemoryView> &views)
{
    if (slots.size() != names.size()) {
        return KELZO_INVALID_ARGUMENT;
    }
    for (size_t i = 0; i < slots.size(); i++) {
        if ((slots[i]->name != names[i]) || !slots[i]->is_set) {
            return KELZO_INVALID_ARGUMENT;
        }
        views.push_back(slots[i]->view);
    }
    return KELZO_SUCCESS;
}

// Moves every frame of a job through the virtual streams, one per view, in order; the first failure ends it.
template <typename VStreams>
kelzo_status transfer_frames(VStreams &vstreams, std::vector<MemoryView> &views, size_t frames)
{
    for (size_t f = 0; f < frames; f++) {
        for (size_t v = 0; v < vstreams.size(); v++) {
            auto &vstream = vstreams[v];
            auto &view = views[(f * vstreams.size()) + v];
            const auto status = [&]() {
                if constexpr (std::is_same<std::decay_t<decltype(vstream)>, InputVStream>::value) {
                    return vstream.write(view);
                } else {
                    return vstream.read(view);
                }
            }();
            if (KELZO_SUCCESS != status) {
                return status;
            }
        }
    }
    return KELZO_SUCCESS;
}

// Points every view at a copy of its bytes that the job owns.
void own_copies(std::vector<MemoryView> &views, std::vector<std::vector<uint8_t>> &owned, bool copy_bytes)
{
    for (auto &view : views) {
        owned.emplace_back(view.size());
        auto &copy = owned.back();
        if (copy_bytes && (view.size() > 0)) {
            std::memcpy(copy.data(), view.data(), view.size());
        }
        view = MemoryView(copy.data(), copy.size());
    }
}
} // namespace

kelzo_status InferJobState::wait(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (std::this_thread::get_id() == completion_thread) {
        // The completion thread delivers in order: waiting here could only wait for itself.
        return ended ? status : KELZO_INVALID_OPERATION;
    }
    if (!delivered_changed.wait_until(lock, deadline_after(timeout), [this]() { return delivered; })) {
        return KELZO_TIMEOUT;
    }
    return status;
}

Expected<std::shared_ptr<InferPipeline>> InferPipeline::create(
    std::shared_ptr<SimConfiguredNetworkGroup> group, const std::vector<std::shared_ptr<InferEdgeState>> &inputs,
    const std::vector<std::shared_ptr<InferEdgeState>> &outputs)
{
    // One virtual stream at a time, so that they come in the edges' order rather than the map's.
    std::vector<InputVStream> input_vstreams;
    for (const auto &edge : inputs) {
        auto made = VStreamsBuilder::create_input_vstreams(*group, {{edge->name, edge_params(*edge)}});
        if (!made) {
            return made.status();
        }
        input_vstreams.push_back(std::move(made->front()));
    }
    std::vector<OutputVStream> output_vstreams;
    for (const auto &edge : outputs) {
        auto made = VStreamsBuilder::create_output_vstreams(*group, {{edge->name, edge_params(*edge)}});
        if (!made) {
            return made.status();
        }
        if (edge->is_nms()) {
            const auto status = apply_nms_settings(made->front(), edge->nms_settings());
            if (KELZO_SUCCESS != status) {
                return status;
            }
        }
        output_vstreams.push_back(std::move(made->front()));
    }
    return std::shared_ptr<InferPipeline>(
        new InferPipeline(std::move(group), std::move(input_vstreams), std::move(output_vstreams)));
}

InferPipeline::InferPipeline(std::shared_ptr<SimConfiguredNetworkGroup> group, std::vector<InputVStream> inputs,
                             std::vector<OutputVStream> outputs)
    : m_group(std::move(group)), m_inputs(std::move(inputs)), m_outputs(std::move(outputs)),
      m_input_names(names_of(m_inputs)), m_output_names(names_of(m_outputs)),
      m_queue_size(async_queue_size(m_group->description())), m_feeds_inline(m_queue_size <= GroupCore::QUEUE_CAPACITY)
{
    m_feeder = std::thread([this]() { feed(); });
    m_completer.start([this]() { complete(); });
}

InferPipeline::~InferPipeline() { stop(); }

ConfiguredInferModel::Bindings InferPipeline::create_bindings() const
{
    auto slots = [](const auto &vstreams) {
        std::vector<std::shared_ptr<BindingSlot>> result;
        for (const auto &vstream : vstreams) {
            auto slot = std::make_shared<BindingSlot>();
            slot->name = vstream.name();
            slot->frame_size = vstream.get_frame_size();
            result.push_back(std::move(slot));
        }
        return result;
    };
    return ConfiguredInferModel::Bindings(slots(m_inputs), slots(m_outputs));
}

kelzo_status InferPipeline::launch_gate(size_t frames) const
{
    // The group's own flag too: its shutdown ends the jobs in flight before this pipeline hears of it.
    if (m_shut_down || m_group->is_shut_down()) {
        return KELZO_STREAM_ABORT;
    }
    if (frames > m_queue_size) {
        return KELZO_INVALID_ARGUMENT;
    }
    if (m_deactivating || (!m_group->is_scheduled() && !m_activation)) {
        return KELZO_NETWORK_GROUP_NOT_ACTIVATED;
    }
    return KELZO_SUCCESS;
}

kelzo_status InferPipeline::wait_for_ready(std::chrono::milliseconds timeout, uint32_t frames)
{
    const auto deadline = deadline_after(timeout);
    std::unique_lock<std::mutex> lock(m_mutex);
    kelzo_status status = KELZO_SUCCESS;
    auto can_go = [&]() {
        status = launch_gate(frames);
        return (KELZO_SUCCESS != status) || (m_frames_in_flight + frames <= m_queue_size);
    };
    if (!can_go()) {
        // While jobs flow, room comes within microseconds.
        lock.unlock();
        m_room_budget.spin(
            [&]() { return m_frames_in_flight.load(std::memory_order_acquire) + frames <= m_queue_size; });
        lock.lock();
    }
    // A caller that only looks (no timeout) is not made a waiter: joining and leaving the condition costs a system
    // call, and the completer one more to wake it.
    bool ready = can_go();
    if (!ready && (timeout.count() > 0)) {
        if (inherited()) {
            return KELZO_INTERNAL_FAILURE; // room would come from the parent's threads
        }
        ready = wait_changed(lock, deadline, can_go);
    }
    if (KELZO_SUCCESS != status) {
        return status;
    }
    return ready ? KELZO_SUCCESS : KELZO_TIMEOUT;
}

Expected<std::shared_ptr<InferJobState>> InferPipeline::launch(const ConfiguredInferModel::Bindings *bindings,
                                                               size_t count,
                                                               const ConfiguredInferModel::Callback &callback,
                                                               bool copy_buffers)
{
    if (0 == count) {
        return KELZO_INVALID_ARGUMENT;
    }
    auto job = std::make_shared<InferJobState>();
    job->frames = count;
    job->inputs.reserve(count * m_input_names.size());
    job->outputs.reserve(count * m_output_names.size());
    for (size_t f = 0; f < count; f++) {
        auto status = collect_views(bindings[f].input_slots(), m_input_names, job->inputs);
        if (KELZO_SUCCESS == status) {
            status = collect_views(bindings[f].output_slots(), m_output_names, job->outputs);
        }
        if (KELZO_SUCCESS != status) {
            return status;
        }
    }
    if (copy_buffers) {
        own_copies(job->inputs, job->owned, true);
        own_copies(job->outputs, job->owned, false);
    }
    job->callback = callback;
    job->completion_thread = m_completer.get_id();
    bool wake_feeder = false;
    bool wake_completer = false;
    bool feed_here = false;
    RetiredJobs retired; // ended jobs, let go of once the lock is
    size_t retired_count = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto status = launch_gate(job->frames);
        if (KELZO_SUCCESS != status) {
            return status;
        }
        if (m_frames_in_flight + job->frames > m_queue_size) {
            return KELZO_QUEUE_IS_FULL;
        }
        m_frames_in_flight += job->frames;
        m_to_complete.push_back(job);
        retired_count = m_retired_count;
        std::move(m_retired.begin(), m_retired.begin() + retired_count, retired.begin());
        m_retired_count = 0;
        m_launches.fetch_add(1, std::memory_order_release);
        // With no more frames in flight than the device's input queue holds, writing the job's inputs never
        // waits: the launching thread writes them itself when nothing is ahead of them, sparing the feeder's
        // wake-up.
        feed_here = m_feeds_inline && !m_feeding && m_to_feed.empty();
        if (feed_here) {
            m_feeding = true;
        } else {
            m_to_feed.push_back(job);
            wake_feeder = m_feeder_asleep;
        }
        wake_completer = m_completer_asleep;
    }
    if (wake_feeder) {
        m_feed_work.notify_one();
    }
    if (wake_completer) {
        m_complete_work.notify_one();
    }
    if (feed_here) {
        feed_job(*job);
    }
    return job;
}

void InferPipeline::copy_outputs_back(const InferJobState &job, const ConfiguredInferModel::Bindings &bindings) const
{
    const auto &slots = bindings.output_slots();
    for (size_t o = 0; o < slots.size(); o++) {
        const auto &copy = job.outputs[o];
        if (copy.size() > 0) {
            std::memcpy(slots[o]->view.data(), copy.data(), copy.size());
        }
    }
}

kelzo_status InferPipeline::activate()
{
    if (inherited()) {
        return KELZO_INTERNAL_FAILURE;
    }
    if (m_group->is_scheduled()) {
        return KELZO_NOT_IMPLEMENTED;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_shut_down) {
        return KELZO_STREAM_ABORT;
    }
    auto activation = m_group->activate();
    if (!activation) {
        return activation.status();
    }
    m_activation = activation.release();
    m_changed.notify_all();
    return KELZO_SUCCESS;
}

kelzo_status InferPipeline::deactivate()
{
    if (inherited()) {
        return KELZO_INTERNAL_FAILURE;
    }
    std::unique_ptr<ActivatedNetworkGroup> activation;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_activation) {
            return KELZO_SUCCESS;
        }
        // The jobs in flight end first; new ones are refused meanwhile.
        m_deactivating = true;
        if (!on_completion_thread()) {
            wait_changed(lock, std::chrono::steady_clock::time_point::max(),
                         [this]() { return m_to_complete.empty() && !m_completing; });
        }
        activation = std::move(m_activation);
        m_deactivating = false;
    }
    activation.reset();
    m_changed.notify_all();
    return KELZO_SUCCESS;
}

void InferPipeline::abort_jobs(std::unique_lock<std::mutex> &lock)
{
    m_shut_down = true;
    m_changed.notify_all();
    if (!on_completion_thread()) {
        wait_changed(lock, std::chrono::steady_clock::time_point::max(),
                     [this]() { return m_to_complete.empty() && !m_completing; });
    }
}

kelzo_status InferPipeline::shutdown()
{
    if (inherited()) {
        return KELZO_INTERNAL_FAILURE;
    }
    const auto status = m_group->shutdown();
    if (KELZO_SUCCESS != status) {
        return status;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    abort_jobs(lock);
    return KELZO_SUCCESS;
}

void InferPipeline::stop()
{
    if (inherited()) {
        return;
    }
    m_group->abort();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_stopping) {
            return;
        }
        abort_jobs(lock);
        m_stopping = true;
        m_feed_work.notify_all();
        m_complete_work.notify_all();
    }
    if (m_feeder.joinable()) {
        m_feeder.join();
    }
    m_completer.end();
    m_activation.reset();
}

void InferPipeline::hand_over_to_completion_thread(std::shared_ptr<InferPipeline> self)
{
    m_completer.hand_over(std::move(self));
}

template <typename Predicate>
bool InferPipeline::wait_changed(std::unique_lock<std::mutex> &lock, std::chrono::steady_clock::time_point deadline,
                                 Predicate done)
{
    m_changed_waiters++;
    const bool result = m_changed.wait_until(lock, deadline, done);
    m_changed_waiters--;
    return result;
}

void InferPipeline::notify_changed(std::unique_lock<std::mutex> &)
{
    if (m_changed_waiters > 0) {
        m_changed.notify_all();
    }
}

bool InferPipeline::wait_for_job(std::unique_lock<std::mutex> &lock, std::condition_variable &work, bool &asleep,
                                 support::SpinBudget &budget, const std::deque<std::shared_ptr<InferJobState>> &jobs)
{
    if (jobs.empty() && !m_stopping) {
        // While jobs flow the next comes soon, and every sleep costs a context switch on both sides.
        const auto seen = m_launches.load(std::memory_order_acquire);
        lock.unlock();
        budget.spin([&]() { return m_launches.load(std::memory_order_acquire) != seen; });
        lock.lock();
    }
    // A job's inputs go in only after those of the job before it, which a launching thread may be writing.
    const bool feeder = (&jobs == &m_to_feed);
    asleep = true;
    work.wait(lock, [&]() { return !(feeder && m_feeding) && (!jobs.empty() || m_stopping); });
    asleep = false;
    return !jobs.empty();
}

void InferPipeline::fail(std::unique_lock<std::mutex> &lock)
{
    // A frame moved in part would pair the next job's frames wrongly: the model cannot go on.
    m_shut_down = true;
    lock.unlock();
    m_group->abort();
    lock.lock();
}

void InferPipeline::feed_job(InferJobState &job, std::unique_lock<std::mutex> &lock)
{
    // Called with m_feeding set, which keeps every later job's inputs behind these.
    auto status = KELZO_SUCCESS; // after a shutdown the completer finds the outputs aborted
    if (!m_shut_down) {
        lock.unlock();
        status = transfer_frames(m_inputs, job.inputs, job.frames);
        lock.lock();
    }
    if ((KELZO_SUCCESS != status) && (KELZO_STREAM_ABORT != status)) {
        job.feed_status = status;
        fail(lock);
    }
    m_feeding = false;
    if (m_feeder_asleep && (!m_to_feed.empty() || m_stopping)) {
        m_feed_work.notify_one();
    }
    // Last: once the job is fed it may end, and the pipeline with it, unless this is one of its own threads.
    job.fed = true;
    notify_changed(lock);
}

void InferPipeline::feed_job(InferJobState &job)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    feed_job(job, lock);
}

void InferPipeline::feed()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (wait_for_job(lock, m_feed_work, m_feeder_asleep, m_feed_budget, m_to_feed)) {
        auto job = std::move(m_to_feed.front());
        m_to_feed.pop_front();
        m_feeding = true;
        feed_job(*job, lock);
    }
}

void InferPipeline::complete()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (wait_for_job(lock, m_complete_work, m_completer_asleep, m_complete_budget, m_to_complete)) {
        auto job = m_to_complete.front();
        lock.unlock();
        auto status = transfer_frames(m_outputs, job->outputs, job->frames);
        lock.lock();
        // Outputs that were aborted may come before the feeder let go of the inputs: the job ends after both.
        if (!job->fed) {
            // The feeder is about to let go of the inputs whose frames were just read.
            lock.unlock();
            m_fed_budget.spin([&job]() { return job->fed.load(std::memory_order_acquire); });
            lock.lock();
        }
        wait_changed(lock, std::chrono::steady_clock::time_point::max(), [&job]() { return job->fed.load(); });
        if ((KELZO_SUCCESS != status) && (KELZO_SUCCESS != job->feed_status)) {
            status = job->feed_status;
        } else if ((KELZO_SUCCESS != status) && (KELZO_STREAM_ABORT != status)) {
            fail(lock);
        }
        m_to_complete.pop_front();
        m_frames_in_flight -= job->frames;
        m_completing = true;
        notify_changed(lock);
        lock.unlock();

        {
            std::lock_guard<std::mutex> job_lock(job->mutex);
            job->ended = true;
            job->status = status;
        }
        if (job->callback) {
            try {
                job->callback(AsyncInferCompletionInfo{status});
            } catch (...) {
                // A completion function that throws must not end the completion thread.
            }
        }
        {
            std::lock_guard<std::mutex> job_lock(job->mutex);
            job->callback = nullptr;
            job->delivered = true;
        }
        job->delivered_changed.notify_all();

        lock.lock();
        m_completing = false;
        // The job's memory was allocated by a launching thread: freed there, it costs no allocator lock taken
        // from both threads. Not a job with copies of its buffers, which may be large.
        if (job->owned.empty() && (m_retired_count < m_retired.size())) {
            m_retired[m_retired_count++] = std::move(job);
        }
        notify_changed(lock);
        if (job) {
            lock.unlock();
            job.reset();
            lock.lock();
        }
    }
}

} // namespace sim
} // namespace kelzort
