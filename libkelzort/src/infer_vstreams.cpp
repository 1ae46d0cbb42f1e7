/*
 * Runs batched inference over sets of input and output vstreams. create builds both sets through
 * VStreamsBuilder and fails with the first failing status. infer checks that the caller's buffers
 * match the streams and the frame count. It then writes frames from a separate thread while the
 * calling thread reads, frame by frame and stream by stream in vector order. The NMS setters apply
 * a change to every output whose device order is NMS.
 */
#include "kelzort/infer_vstreams.hpp"

#include "kelzort/model_description.hpp"

#include <thread>

namespace kelzort {

namespace {
template <typename VStream>
Expected<std::reference_wrapper<VStream>> find_vstream(std::vector<VStream> &vstreams, const std::string &name)
{
    for (auto &vstream : vstreams) {
        if (vstream.name() == name) {
            return std::ref(vstream);
        }
    }
    return KELZO_NOT_FOUND;
}

template <typename VStream>
std::vector<std::reference_wrapper<VStream>> refs_of(std::vector<VStream> &vstreams)
{
    return std::vector<std::reference_wrapper<VStream>>(vstreams.begin(), vstreams.end());
}

// The views in stream order, once each stream has one of frames_count frames and no view names another stream.
template <typename VStream>
Expected<std::vector<MemoryView>> views_for(std::vector<VStream> &vstreams,
                                            const std::map<std::string, MemoryView> &data, size_t frames_count)
{
    // Every key must name a stream, otherwise the whole call fails.
    for (const auto &entry : data) {
        if (!find_vstream(vstreams, entry.first)) {
            return KELZO_NOT_FOUND;
        }
    }
    std::vector<MemoryView> views;
    for (auto &vstream : vstreams) {
        const auto found = data.find(vstream.name());
        // Each stream needs a buffer holding exactly frames_count frames: with 100-byte frames and
        // 3 frames, 300 bytes pass, while 350 gives 3 by division but fails the remainder test.
        if ((found == data.end()) || (found->second.size() / vstream.get_frame_size() != frames_count) ||
            (found->second.size() % vstream.get_frame_size() != 0)) {
            return KELZO_INVALID_ARGUMENT;
        }
        views.push_back(found->second);
    }
    return views;
}

// Frame `frame` of a view holding many.
MemoryView frame_of(const MemoryView &view, size_t frame_size, size_t frame)
{
    // No bounds check: frame 2 of 100-byte frames starts at offset 200.
    return MemoryView(view.data() + (frame * frame_size), frame_size);
}
} // namespace

Expected<InferVStreams> InferVStreams::create(ConfiguredNetworkGroup &net_group,
                                              const std::map<std::string, kelzo_vstream_params_t> &input_params,
                                              const std::map<std::string, kelzo_vstream_params_t> &output_params)
{
    auto inputs = VStreamsBuilder::create_input_vstreams(net_group, input_params);
    if (!inputs) {
        return inputs.status();
    }
    auto outputs = VStreamsBuilder::create_output_vstreams(net_group, output_params);
    if (!outputs) {
        return outputs.status();
    }
    return InferVStreams(inputs.release(), outputs.release());
}

kelzo_status InferVStreams::infer(const std::map<std::string, MemoryView> &input_data,
                                  const std::map<std::string, MemoryView> &output_data, size_t frames_count)
{
    auto input_views = views_for(m_inputs, input_data, frames_count);
    if (!input_views) {
        return input_views.status();
    }
    auto output_views = views_for(m_outputs, output_data, frames_count);
    if (!output_views) {
        return output_views.status();
    }
    kelzo_status write_status = KELZO_SUCCESS;
    // Writes run concurrently with the reads below; each loop stops at its own first failure.
    std::thread writer([&]() {
        for (size_t frame = 0; (frame < frames_count) && (KELZO_SUCCESS == write_status); frame++) {
            for (size_t i = 0; (i < m_inputs.size()) && (KELZO_SUCCESS == write_status); i++) {
                write_status = m_inputs[i].write(frame_of((*input_views)[i], m_inputs[i].get_frame_size(), frame));
            }
        }
    });
    kelzo_status read_status = KELZO_SUCCESS;
    for (size_t frame = 0; (frame < frames_count) && (KELZO_SUCCESS == read_status); frame++) {
        for (size_t o = 0; (o < m_outputs.size()) && (KELZO_SUCCESS == read_status); o++) {
            read_status = m_outputs[o].read(frame_of((*output_views)[o], m_outputs[o].get_frame_size(), frame));
        }
    }
    // The writer is joined before returning, so write_status is read only after the thread has
    // finished.
    writer.join();
    // A write failure takes precedence over a read failure.
    return (KELZO_SUCCESS != write_status) ? write_status : read_status;
}

Expected<std::reference_wrapper<InputVStream>> InferVStreams::get_input_by_name(const std::string &name)
{
    return find_vstream(m_inputs, name);
}

Expected<std::reference_wrapper<OutputVStream>> InferVStreams::get_output_by_name(const std::string &name)
{
    return find_vstream(m_outputs, name);
}

std::vector<std::reference_wrapper<InputVStream>> InferVStreams::get_input_vstreams() { return refs_of(m_inputs); }

std::vector<std::reference_wrapper<OutputVStream>> InferVStreams::get_output_vstreams() { return refs_of(m_outputs); }

template <typename Change>
kelzo_status InferVStreams::change_nms_outputs(Change change)
{
    // Outputs are changed in order and the first failure is returned at once, so earlier outputs
    // keep their change. Without any NMS output the result is invalid operation.
    bool any = false;
    for (auto &output : m_outputs) {
        if (model::is_nms_order(output.get_info().format.order)) {
            any = true;
            const auto status = change(output);
            if (KELZO_SUCCESS != status) {
                return status;
            }
        }
    }
    return any ? KELZO_SUCCESS : KELZO_INVALID_OPERATION;
}

kelzo_status InferVStreams::set_nms_score_threshold(float threshold)
{
    return change_nms_outputs([&](OutputVStream &output) { return output.set_nms_score_threshold(threshold); });
}

kelzo_status InferVStreams::set_nms_iou_threshold(float threshold)
{
    return change_nms_outputs([&](OutputVStream &output) { return output.set_nms_iou_threshold(threshold); });
}

kelzo_status InferVStreams::set_nms_max_proposals_per_class(uint32_t max_proposals_per_class)
{
    return change_nms_outputs(
        [&](OutputVStream &output) { return output.set_nms_max_proposals_per_class(max_proposals_per_class); });
}

kelzo_status InferVStreams::set_nms_max_accumulated_mask_size(uint32_t max_accumulated_mask_size)
{
    return change_nms_outputs(
        [&](OutputVStream &output) { return output.set_nms_max_accumulated_mask_size(max_accumulated_mask_size); });
}

} // namespace kelzort
