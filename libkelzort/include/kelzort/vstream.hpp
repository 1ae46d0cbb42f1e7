// Virtual streams: host-side pipelines that convert between the user format and a raw stream's device format.
#ifndef KELZORT_VSTREAM_HPP
#define KELZORT_VSTREAM_HPP

#include "kelzort/accumulator.hpp"
#include "kelzort/buffer.hpp"
#include "kelzort/expected.hpp"
#include "kelzort/export.h"
#include "kelzort/format_types.h"
#include "kelzort/info_types.h"
#include "kelzort/network_group.hpp"
#include "kelzort/pipeline.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelzort {

namespace sim {
class InputVStreamImpl;
class OutputVStreamImpl;
} // namespace sim

// Move-only values; they keep their network group alive.
class KELZORT_API InputVStream final {
public:
    InputVStream(InputVStream &&) noexcept;
    InputVStream &operator=(InputVStream &&) noexcept;
    ~InputVStream();

    // Converts one user frame (exactly get_frame_size() bytes, else 2) and writes it to the raw stream.
    // The raw stream's statuses pass through (4, 43, 63).
    kelzo_status write(const MemoryView &buffer);
    kelzo_status flush();

    size_t get_frame_size() const;
    const kelzo_vstream_info_t &get_info() const;
    const kelzo_format_t &get_user_buffer_format() const;
    const std::string &name() const;
    const std::string &network_name() const;

    // Virtual streams hold no frames on the host (a frame is converted inside write and read), so clearing has
    // nothing to drop: it gives 63 when a stream's group is shut down, else 0.
    static kelzo_status clear(std::vector<std::reference_wrapper<InputVStream>> &vstreams);

    // The elements in data order, from the user's write to the device.
    const std::vector<PipelineElementPtr> &get_pipeline() const;
    std::map<std::string, AccumulatorPtr> get_fps_accumulators() const;
    std::map<std::string, AccumulatorPtr> get_latency_accumulators() const;
    std::map<std::string, std::vector<AccumulatorPtr>> get_queue_size_accumulators() const;
    // Time of a whole write, in seconds; null unless asked for in the stream's parameters.
    AccumulatorPtr get_pipeline_latency_accumulator() const;

private:
    friend class VStreamsBuilder;
    KELZORT_LOCAL explicit InputVStream(std::unique_ptr<sim::InputVStreamImpl> impl);
    std::unique_ptr<sim::InputVStreamImpl> m_impl;
};

class KELZORT_API OutputVStream final {
public:
    OutputVStream(OutputVStream &&) noexcept;
    OutputVStream &operator=(OutputVStream &&) noexcept;
    ~OutputVStream();

    // Reads one frame from the raw stream and converts it into the view (exactly get_frame_size() bytes, else 2).
    kelzo_status read(MemoryView buffer);

    size_t get_frame_size() const;
    const kelzo_vstream_info_t &get_info() const;
    const kelzo_format_t &get_user_buffer_format() const;
    const std::string &name() const;
    const std::string &network_name() const;

    // NMS outputs only (else 6): boxes below the score threshold are dropped, at most that many boxes are kept
    // per class. The IoU threshold and the mask size are kept for the caller and not applied.
    kelzo_status set_nms_score_threshold(float threshold);
    kelzo_status set_nms_iou_threshold(float threshold);
    kelzo_status set_nms_max_proposals_per_class(uint32_t max_proposals_per_class);
    kelzo_status set_nms_max_accumulated_mask_size(uint32_t max_accumulated_mask_size);

    static kelzo_status clear(std::vector<std::reference_wrapper<OutputVStream>> &vstreams);

    // The elements in data order, from the device to the user's read.
    const std::vector<PipelineElementPtr> &get_pipeline() const;
    std::map<std::string, AccumulatorPtr> get_fps_accumulators() const;
    std::map<std::string, AccumulatorPtr> get_latency_accumulators() const;
    std::map<std::string, std::vector<AccumulatorPtr>> get_queue_size_accumulators() const;
    AccumulatorPtr get_pipeline_latency_accumulator() const;

private:
    friend class VStreamsBuilder;
    KELZORT_LOCAL explicit OutputVStream(std::unique_ptr<sim::OutputVStreamImpl> impl);
    std::unique_ptr<sim::OutputVStreamImpl> m_impl;
};

class KELZORT_API VStreamsBuilder final {
public:
    VStreamsBuilder() = delete;

    // One virtual stream per entry, in the map's order. An unknown name gives 61; an order other than AUTO or the
    // stream's own, or a virtual stream fed by several raw streams, gives 60.
    static Expected<std::vector<InputVStream>> create_input_vstreams(
        ConfiguredNetworkGroup &net_group, const std::map<std::string, kelzo_vstream_params_t> &inputs_params);
    static Expected<std::vector<OutputVStream>> create_output_vstreams(
        ConfiguredNetworkGroup &net_group, const std::map<std::string, kelzo_vstream_params_t> &outputs_params);
    // Every virtual stream of the network (all of the group for ""), with the default timeout and queue size.
    static Expected<std::pair<std::vector<InputVStream>, std::vector<OutputVStream>>> create_vstreams(
        ConfiguredNetworkGroup &net_group, bool quantized, kelzo_format_type_t format_type,
        const std::string &network_name = "");
};

} // namespace kelzort

#endif
