// Configured infer models, their bindings and their jobs.
#include "kelzort/infer_model.hpp"
#include "sim/frames/sim_infer_pipeline.hpp"
#include "support/fork_generation.hpp"

namespace kelzort {

namespace {
using SlotVector = std::vector<std::shared_ptr<sim::BindingSlot>>;

// Deep-copies every slot so that a copied Bindings has its own views and set flags. If the
// pointers were shared, set_buffer on one copy would change the other.
SlotVector copy_slots(const SlotVector &slots)
{
    SlotVector copies;
    copies.reserve(slots.size());
    for (const auto &slot : slots) {
        copies.push_back(std::make_shared<sim::BindingSlot>(*slot));
    }
    return copies;
}

// With no name, the list must hold exactly one slot, otherwise KELZO_INVALID_ARGUMENT. With a
// name, the first slot whose name matches is returned, and KELZO_NOT_FOUND when none does. The
// stream keeps a shared pointer to the slot, so writes through it land in this Bindings.
Expected<ConfiguredInferModel::Bindings::InferStream> find_slot(const SlotVector &slots, const std::string *name)
{
    if (nullptr == name) {
        if (1 != slots.size()) {
            return KELZO_INVALID_ARGUMENT;
        }
        return ConfiguredInferModel::Bindings::InferStream(slots.front());
    }
    for (const auto &slot : slots) {
        if (slot->name == *name) {
            return ConfiguredInferModel::Bindings::InferStream(slot);
        }
    }
    return KELZO_NOT_FOUND;
}
} // namespace

kelzo_status ConfiguredInferModel::Bindings::InferStream::set_buffer(MemoryView view)
{
    // The view must be exactly the slot's frame size. For example, a 1024-byte frame refuses both
    // a 1000-byte and a 2048-byte view. A null data pointer passes only when the size is 0.
    if ((view.size() != m_slot->frame_size) || ((nullptr == view.data()) && (view.size() > 0))) {
        return KELZO_INVALID_ARGUMENT;
    }
    m_slot->view = view;
    m_slot->is_set = true;
    return KELZO_SUCCESS;
}

Expected<MemoryView> ConfiguredInferModel::Bindings::InferStream::get_buffer() const
{
    // A slot that was never given a buffer reports KELZO_INVALID_OPERATION instead of an empty
    // view.
    if (!m_slot->is_set) {
        return KELZO_INVALID_OPERATION;
    }
    return m_slot->view;
}

const std::string &ConfiguredInferModel::Bindings::InferStream::name() const { return m_slot->name; }
size_t ConfiguredInferModel::Bindings::InferStream::get_frame_size() const { return m_slot->frame_size; }

ConfiguredInferModel::Bindings::Bindings(SlotVector inputs, SlotVector outputs)
    : m_inputs(std::move(inputs)), m_outputs(std::move(outputs))
{}

// The copy goes through copy_slots, so the new bindings do not share slots with other.
ConfiguredInferModel::Bindings::Bindings(const Bindings &other)
    : m_inputs(copy_slots(other.m_inputs)), m_outputs(copy_slots(other.m_outputs))
{}

ConfiguredInferModel::Bindings &ConfiguredInferModel::Bindings::operator=(const Bindings &other)
{
    if (this != &other) {
        m_inputs = copy_slots(other.m_inputs);
        m_outputs = copy_slots(other.m_outputs);
    }
    return *this;
}

ConfiguredInferModel::Bindings::~Bindings() = default;

Expected<ConfiguredInferModel::Bindings::InferStream> ConfiguredInferModel::Bindings::input()
{
    return find_slot(m_inputs, nullptr);
}

Expected<ConfiguredInferModel::Bindings::InferStream> ConfiguredInferModel::Bindings::input(const std::string &name)
{
    return find_slot(m_inputs, &name);
}

Expected<ConfiguredInferModel::Bindings::InferStream> ConfiguredInferModel::Bindings::output()
{
    return find_slot(m_outputs, nullptr);
}

Expected<ConfiguredInferModel::Bindings::InferStream> ConfiguredInferModel::Bindings::output(const std::string &name)
{
    return find_slot(m_outputs, &name);
}

AsyncInferJob::AsyncInferJob(AsyncInferJob &&other) noexcept
    : m_job(std::move(other.m_job)), m_detached(other.m_detached)
{}

AsyncInferJob &AsyncInferJob::operator=(AsyncInferJob &&other) noexcept
{
    if (this != &other) {
        // The previous state moves into a local. Its destructor runs at the end of this block and
        // waits for the old job unless that job was detached.
        AsyncInferJob old(std::move(*this));
        m_job = std::move(other.m_job);
        m_detached = other.m_detached;
    }
    return *this;
}

AsyncInferJob::~AsyncInferJob()
{
    // A moved-from job has no m_job and does nothing. Otherwise destruction blocks with no time
    // limit until the job ends, unless detach was called.
    if (m_job && !m_detached) {
        m_job->wait(std::chrono::milliseconds::max());
    }
}

kelzo_status AsyncInferJob::wait(std::chrono::milliseconds timeout)
{
    // A moved-from job reports success at once.
    return m_job ? m_job->wait(timeout) : KELZO_SUCCESS;
}

// Only sets the flag: the job keeps running and the destructor no longer waits for it.
void AsyncInferJob::detach() { m_detached = true; }

ConfiguredInferModel::ConfiguredInferModel(std::shared_ptr<sim::InferPipeline> pipeline)
    : m_pipeline(std::move(pipeline))
{}

ConfiguredInferModel &ConfiguredInferModel::operator=(ConfiguredInferModel &&other) noexcept
{
    if (this != &other) {
        // The old pipeline moves into a local, whose destructor stops it when this block ends,
        // after this object has taken other's pipeline.
        ConfiguredInferModel old(std::move(*this));
        m_pipeline = std::move(other.m_pipeline);
    }
    return *this;
}

ConfiguredInferModel::~ConfiguredInferModel()
{
    // A moved-from model holds no pipeline and has nothing to stop.
    if (!m_pipeline) {
        return;
    }
    if (m_pipeline->inherited()) {
        // In a forked child: the pipeline's threads, and the locks they held, are the parent's.
        support::abandon(std::move(m_pipeline));
        return;
    }
    if (m_pipeline->on_completion_thread()) {
        // Dropped inside a completion function: the completion thread cannot join itself, so it ends the
        // pipeline once that function returns.
        m_pipeline->hand_over_to_completion_thread(m_pipeline);
    }
    // Reached in every case except an inherited pipeline, including after the hand-over to the
    // completion thread.
    m_pipeline->stop();
}

Expected<ConfiguredInferModel::Bindings> ConfiguredInferModel::create_bindings()
{
    if (!m_pipeline) {
        return KELZO_INVALID_OPERATION;
    }
    return m_pipeline->create_bindings();
}

kelzo_status ConfiguredInferModel::wait_for_async_ready(std::chrono::milliseconds timeout, uint32_t frames_count)
{
    return m_pipeline ? m_pipeline->wait_for_ready(timeout, frames_count) : KELZO_INVALID_OPERATION;
}

Expected<size_t> ConfiguredInferModel::get_async_queue_size() const
{
    if (!m_pipeline) {
        return KELZO_INVALID_OPERATION;
    }
    return m_pipeline->queue_size();
}

Expected<AsyncInferJob> ConfiguredInferModel::run_async(const std::vector<Bindings> &bindings, const Callback &callback)
{
    // Passes the vector's storage and length to the pointer overload.
    return run_async(bindings.data(), bindings.size(), callback);
}

Expected<AsyncInferJob> ConfiguredInferModel::run_async(const Bindings &bindings, const Callback &callback)
{
    // The job reads the bindings only now, so they need no copy.
    return run_async(&bindings, 1, callback);
}

Expected<AsyncInferJob> ConfiguredInferModel::run_async(const Bindings *bindings, size_t count,
                                                        const Callback &callback)
{
    if (!m_pipeline) {
        return KELZO_INVALID_OPERATION;
    }
    // The pointer and count go straight to launch; run uses true in this position together with an
    // empty callback.
    auto job = m_pipeline->launch(bindings, count, callback, false);
    if (!job) {
        return job.status();
    }
    return AsyncInferJob(job.release());
}

kelzo_status ConfiguredInferModel::run(const Bindings &bindings, std::chrono::milliseconds timeout)
{
    if (!m_pipeline) {
        return KELZO_INVALID_OPERATION;
    }
    if (m_pipeline->inherited()) {
        return KELZO_INTERNAL_FAILURE; // nothing in this process would serve the job
    }
    auto job = m_pipeline->launch(&bindings, 1, {}, true);
    if (!job) {
        return job.status();
    }
    // Blocks for up to timeout. Outputs are copied back into the caller's bindings only when the
    // wait returns KELZO_SUCCESS.
    const auto status = (*job)->wait(timeout);
    if (KELZO_SUCCESS == status) {
        m_pipeline->copy_outputs_back(**job, bindings);
    }
    return status;
}

kelzo_status ConfiguredInferModel::activate() { return m_pipeline ? m_pipeline->activate() : KELZO_INVALID_OPERATION; }

kelzo_status ConfiguredInferModel::deactivate()
{
    return m_pipeline ? m_pipeline->deactivate() : KELZO_INVALID_OPERATION;
}

kelzo_status ConfiguredInferModel::set_scheduler_timeout(const std::chrono::milliseconds &timeout)
{
    // Each of the three scheduler setters forwards to the pipeline's network group behind the same
    // null-pipeline check.
    return m_pipeline ? m_pipeline->group().set_scheduler_timeout(timeout) : KELZO_INVALID_OPERATION;
}

kelzo_status ConfiguredInferModel::set_scheduler_threshold(uint32_t threshold)
{
    return m_pipeline ? m_pipeline->group().set_scheduler_threshold(threshold) : KELZO_INVALID_OPERATION;
}

kelzo_status ConfiguredInferModel::set_scheduler_priority(uint8_t priority)
{
    return m_pipeline ? m_pipeline->group().set_scheduler_priority(priority) : KELZO_INVALID_OPERATION;
}

Expected<LatencyMeasurementResult> ConfiguredInferModel::get_hw_latency_measurement()
{
    if (!m_pipeline) {
        return KELZO_INVALID_OPERATION;
    }
    return m_pipeline->group().get_network_latency_measurement("");
}

kelzo_status ConfiguredInferModel::shutdown() { return m_pipeline ? m_pipeline->shutdown() : KELZO_INVALID_OPERATION; }

} // namespace kelzort
