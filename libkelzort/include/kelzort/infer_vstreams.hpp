// Blocking inference over a set of virtual streams: many frames of every input in, as many of every output out.
#ifndef KELZORT_INFER_VSTREAMS_HPP
#define KELZORT_INFER_VSTREAMS_HPP

#include "kelzort/buffer.hpp"
#include "kelzort/expected.hpp"
#include "kelzort/export.h"
#include "kelzort/network_group.hpp"
#include "kelzort/vstream.hpp"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kelzort {

class KELZORT_API InferVStreams final {
public:
    // The virtual streams of the parameters maps, as VStreamsBuilder makes them (same statuses).
    static Expected<InferVStreams> create(ConfiguredNetworkGroup &net_group,
                                          const std::map<std::string, kelzo_vstream_params_t> &input_params,
                                          const std::map<std::string, kelzo_vstream_params_t> &output_params);

    InferVStreams(InferVStreams &&) noexcept = default;
    InferVStreams &operator=(InferVStreams &&) noexcept = default;
    InferVStreams(const InferVStreams &) = delete;
    InferVStreams &operator=(const InferVStreams &) = delete;

    // Writes `frames_count` frames from every input view and reads as many into every output view, frame by frame
    // (inputs on a thread of their own, so the device queues never stall the call). Every stream of the set needs
    // exactly one view of exactly frames_count frames: a missing view or another size gives 2, a name the set
    // lacks 61. The first failing stream operation's status ends the call.
    kelzo_status infer(const std::map<std::string, MemoryView> &input_data,
                       const std::map<std::string, MemoryView> &output_data, size_t frames_count);

    // 61 when the set has no stream of that name and direction.
    Expected<std::reference_wrapper<InputVStream>> get_input_by_name(const std::string &name);
    Expected<std::reference_wrapper<OutputVStream>> get_output_by_name(const std::string &name);
    std::vector<std::reference_wrapper<InputVStream>> get_input_vstreams();
    std::vector<std::reference_wrapper<OutputVStream>> get_output_vstreams();

    // Applied to every NMS output of the set; 6 when it has none.
    kelzo_status set_nms_score_threshold(float threshold);
    kelzo_status set_nms_iou_threshold(float threshold);
    kelzo_status set_nms_max_proposals_per_class(uint32_t max_proposals_per_class);
    kelzo_status set_nms_max_accumulated_mask_size(uint32_t max_accumulated_mask_size);

private:
    InferVStreams(std::vector<InputVStream> inputs, std::vector<OutputVStream> outputs)
        : m_inputs(std::move(inputs)), m_outputs(std::move(outputs))
    {}
    template <typename Change>
    kelzo_status change_nms_outputs(Change change);

    std::vector<InputVStream> m_inputs;
    std::vector<OutputVStream> m_outputs;
};

} // namespace kelzort

#endif
