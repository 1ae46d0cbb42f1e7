// Virtual streams.
#include "vstream_impl.hpp"

namespace kelzort {
namespace sim {

namespace {
using Clock = SimPipelineElement::Clock;

// One kind of accumulator of each element, by element name; elements without one are left out.
template <typename Get>
std::map<std::string, AccumulatorPtr> accumulators_of(const std::vector<PipelineElementPtr> &pipeline, Get get)
{
    // get returns an accumulator pointer that tests false when the element has none; emplace keeps
    // the first element under a repeated name.
    std::map<std::string, AccumulatorPtr> result;
    for (const auto &element : pipeline) {
        if (auto accumulator = get(*element)) {
            result.emplace(element->name(), std::move(accumulator));
        }
    }
    return result;
}
} // namespace

// Changes an NMS setting under the stream's lock; other streams have none.
template <typename Change>
kelzo_status change_nms_setting(OutputVStreamImpl &impl, Change change)
{
    // read and write take this same mutex, so a setting never changes while a frame is being
    // converted; a non-NMS stream returns KELZO_INVALID_OPERATION with nothing changed.
    std::lock_guard<std::mutex> lock(impl.mutex);
    if (!model::is_nms_order(impl.info.format.order)) {
        return KELZO_INVALID_OPERATION;
    }
    change(impl);
    return KELZO_SUCCESS;
}

// Built fresh on each call from the pipeline elements.
std::map<std::string, AccumulatorPtr> VStreamCommon::fps_accumulators() const
{
    return accumulators_of(pipeline, [](const auto &element) { return element.get_fps_accumulator(); });
}

std::map<std::string, AccumulatorPtr> VStreamCommon::latency_accumulators() const
{
    return accumulators_of(pipeline, [](const auto &element) { return element.get_latency_accumulator(); });
}

std::map<std::string, std::vector<AccumulatorPtr>> VStreamCommon::queue_size_accumulators() const
{
    std::map<std::string, std::vector<AccumulatorPtr>> result;
    // An element may report several queue accumulators; those with an empty list are left out.
    for (const auto &element : pipeline) {
        auto accumulators = element->get_queue_size_accumulators();
        if (!accumulators.empty()) {
            result.emplace(element->name(), std::move(accumulators));
        }
    }
    return result;
}

// Converts one host frame into the reused device_frame buffer and writes it to the stream, all
// under the stream mutex that also guards that buffer. pre_infer times the conversion, hw_write
// the stream write, and pipeline_latency both together in seconds.
kelzo_status InputVStreamImpl::write(const MemoryView &buffer)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A buffer of any size other than one host frame is rejected before anything is converted or
    // timed.
    if (buffer.size() != converter->host_frame_size) {
        return KELZO_INVALID_ARGUMENT;
    }
    const auto start = Clock::now();
    auto status = converter->convert(buffer.data(), buffer.size(), device_frame.data(), device_frame.size());
    if (KELZO_SUCCESS != status) {
        return status;
    }
    const auto converted = Clock::now();
    pre_infer->record(start, converted, 0);
    // The pending count is taken before the write, and only when hw_write measures the queue;
    // otherwise 0 is recorded.
    const auto queued = hw_write->measures_queue() ? stream->get_pending_frames_count() : 0;
    status = stream->write(MemoryView(device_frame.data(), device_frame.size()), timeout());
    // A failed write returns after pre_infer has recorded the conversion, with nothing added for
    // hw_write or the pipeline.
    if (KELZO_SUCCESS != status) {
        return status;
    }
    const auto end = Clock::now();
    hw_write->record(converted, end, queued);
    // pipeline_latency is optional; when empty only the per-element records are kept.
    if (pipeline_latency) {
        pipeline_latency->add(std::chrono::duration<double>(end - start).count());
    }
    return KELZO_SUCCESS;
}

kelzo_status InputVStreamImpl::flush()
{
    std::lock_guard<std::mutex> lock(mutex);
    return stream->flush(timeout());
}

// Mirror of write: receive one device frame, then convert it into the caller's buffer. hw_read
// times the wait and receive, post_infer the conversion, pipeline_latency the whole call.
kelzo_status OutputVStreamImpl::read(MemoryView buffer)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (buffer.size() != converter->host_frame_size) {
        return KELZO_INVALID_ARGUMENT;
    }
    const auto start = Clock::now();
    // Sampled before the read, so it counts frames waiting before this one is taken.
    const auto queued = hw_read->measures_queue() ? stream->get_pending_frames_count() : 0;
    auto status = stream->read(MemoryView(device_frame.data(), device_frame.size()), timeout());
    if (KELZO_SUCCESS != status) {
        return status;
    }
    const auto received = Clock::now();
    hw_read->record(start, received, queued);
    // When this conversion fails, the frame has already been taken from the stream and hw_read has
    // already recorded it.
    status = converter->convert(device_frame.data(), device_frame.size(), buffer.data(), buffer.size());
    if (KELZO_SUCCESS != status) {
        return status;
    }
    const auto end = Clock::now();
    post_infer->record(received, end, 0);
    if (pipeline_latency) {
        pipeline_latency->add(std::chrono::duration<double>(end - start).count());
    }
    return KELZO_SUCCESS;
}

// 63 when the group of one of the streams is shut down.
template <typename VStream, typename ImplOf>
kelzo_status clear_vstreams(std::vector<std::reference_wrapper<VStream>> &vstreams, ImplOf impl_of)
{
    // Checks each stream's group in order and stops at the first that is shut down; with none, the
    // result is KELZO_SUCCESS.
    for (auto &vstream : vstreams) {
        if (impl_of(vstream.get()).group->is_shut_down()) {
            return KELZO_STREAM_ABORT;
        }
    }
    return KELZO_SUCCESS;
}

} // namespace sim

kelzo_status InputVStream::clear(std::vector<std::reference_wrapper<InputVStream>> &vstreams)
{
    // The lambda maps each public stream to its shared VStreamCommon part, so one template serves
    // both directions.
    return sim::clear_vstreams(vstreams, [](InputVStream &vstream) -> sim::VStreamCommon & { return *vstream.m_impl; });
}

kelzo_status OutputVStream::clear(std::vector<std::reference_wrapper<OutputVStream>> &vstreams)
{
    return sim::clear_vstreams(vstreams,
                               [](OutputVStream &vstream) -> sim::VStreamCommon & { return *vstream.m_impl; });
}

InputVStream::InputVStream(std::unique_ptr<sim::InputVStreamImpl> impl) : m_impl(std::move(impl)) {}
// Defaulted moves leave the source with a null impl, so a moved-from stream must not be used
// again.
InputVStream::InputVStream(InputVStream &&) noexcept = default;
InputVStream &InputVStream::operator=(InputVStream &&) noexcept = default;
InputVStream::~InputVStream() = default;

kelzo_status InputVStream::write(const MemoryView &buffer) { return m_impl->write(buffer); }
kelzo_status InputVStream::flush() { return m_impl->flush(); }
// The user-side frame size, the exact size write requires.
size_t InputVStream::get_frame_size() const { return m_impl->converter->host_frame_size; }
const kelzo_vstream_info_t &InputVStream::get_info() const { return m_impl->info; }
const kelzo_format_t &InputVStream::get_user_buffer_format() const { return m_impl->converter->user; }
const std::string &InputVStream::name() const { return m_impl->name; }
const std::string &InputVStream::network_name() const { return m_impl->network_name; }
const std::vector<PipelineElementPtr> &InputVStream::get_pipeline() const { return m_impl->pipeline; }
std::map<std::string, AccumulatorPtr> InputVStream::get_fps_accumulators() const { return m_impl->fps_accumulators(); }
std::map<std::string, AccumulatorPtr> InputVStream::get_latency_accumulators() const
{
    return m_impl->latency_accumulators();
}
std::map<std::string, std::vector<AccumulatorPtr>> InputVStream::get_queue_size_accumulators() const
{
    return m_impl->queue_size_accumulators();
}
// The stream's own pointer, which can be empty; write and read then skip the pipeline timing.
AccumulatorPtr InputVStream::get_pipeline_latency_accumulator() const { return m_impl->pipeline_latency; }

OutputVStream::OutputVStream(std::unique_ptr<sim::OutputVStreamImpl> impl) : m_impl(std::move(impl)) {}
OutputVStream::OutputVStream(OutputVStream &&) noexcept = default;
// Same move rule as the input side: the source's impl becomes null.
OutputVStream &OutputVStream::operator=(OutputVStream &&) noexcept = default;
OutputVStream::~OutputVStream() = default;

kelzo_status OutputVStream::read(MemoryView buffer) { return m_impl->read(buffer); }
// The user-side frame size, the exact size read requires.
size_t OutputVStream::get_frame_size() const { return m_impl->converter->host_frame_size; }
const kelzo_vstream_info_t &OutputVStream::get_info() const { return m_impl->info; }
const kelzo_format_t &OutputVStream::get_user_buffer_format() const { return m_impl->converter->user; }
const std::string &OutputVStream::name() const { return m_impl->name; }
const std::string &OutputVStream::network_name() const { return m_impl->network_name; }
const std::vector<PipelineElementPtr> &OutputVStream::get_pipeline() const { return m_impl->pipeline; }
std::map<std::string, AccumulatorPtr> OutputVStream::get_fps_accumulators() const { return m_impl->fps_accumulators(); }
std::map<std::string, AccumulatorPtr> OutputVStream::get_latency_accumulators() const
{
    return m_impl->latency_accumulators();
}
std::map<std::string, std::vector<AccumulatorPtr>> OutputVStream::get_queue_size_accumulators() const
{
    return m_impl->queue_size_accumulators();
}
AccumulatorPtr OutputVStream::get_pipeline_latency_accumulator() const { return m_impl->pipeline_latency; }

kelzo_status OutputVStream::set_nms_score_threshold(float threshold)
{
    // Score threshold and per-class proposal limit are stored on the converter; the IoU threshold
    // and mask size below are stored on the stream itself.
    return sim::change_nms_setting(*m_impl,
                                   [&](sim::OutputVStreamImpl &impl) { impl.converter->score_threshold = threshold; });
}

kelzo_status OutputVStream::set_nms_iou_threshold(float threshold)
{
    return sim::change_nms_setting(*m_impl, [&](sim::OutputVStreamImpl &impl) { impl.iou_threshold = threshold; });
}

kelzo_status OutputVStream::set_nms_max_proposals_per_class(uint32_t max_proposals_per_class)
{
    return sim::change_nms_setting(*m_impl, [&](sim::OutputVStreamImpl &impl) {
        impl.converter->max_proposals_per_class = max_proposals_per_class;
    });
}

kelzo_status OutputVStream::set_nms_max_accumulated_mask_size(uint32_t max_accumulated_mask_size)
{
    return sim::change_nms_setting(
        *m_impl, [&](sim::OutputVStreamImpl &impl) { impl.max_accumulated_mask_size = max_accumulated_mask_size; });
}

} // namespace kelzort
