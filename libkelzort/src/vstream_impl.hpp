// The inside of a virtual stream: its raw stream, frame converter and pipeline elements.
//
// Input:  user write -> "PreInfer_<vstream>" (conversion) -> "HwWrite_<stream>" (raw write; its queue is the
//         device's input queue).
// Output: "HwRead_<stream>" (raw read; its queue is the device's output queue) -> "PostInfer_<vstream>"
//         (conversion) -> user read.
// The hardware elements keep one port towards the device unconnected: that is where a pipeline meets the device.
#ifndef KELZORT_SIM_VSTREAM_IMPL_HPP
#define KELZORT_SIM_VSTREAM_IMPL_HPP

#include "frame_converter.hpp"
#include "kelzort/vstream.hpp"
#include "sim/frames/sim_network_group.hpp"
#include "sim/frames/sim_pipeline_element.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace kelzort {
namespace sim {

struct VStreamCommon {
    std::shared_ptr<SimConfiguredNetworkGroup> group; // keeps the streams alive
    kelzo_vstream_info_t info{};
    kelzo_vstream_params_t params{};
    std::string name;
    std::string network_name;
    std::unique_ptr<FrameConverter> converter;
    std::vector<uint8_t> device_frame;
    std::vector<PipelineElementPtr> pipeline;
    AccumulatorPtr pipeline_latency;
    std::mutex mutex;

    std::chrono::milliseconds timeout() const { return std::chrono::milliseconds(params.timeout_ms); }
    std::map<std::string, AccumulatorPtr> fps_accumulators() const;
    std::map<std::string, AccumulatorPtr> latency_accumulators() const;
    std::map<std::string, std::vector<AccumulatorPtr>> queue_size_accumulators() const;
};

class InputVStreamImpl final : public VStreamCommon {
public:
    SimInputStream *stream = nullptr;
    std::shared_ptr<SimPipelineElement> pre_infer;
    std::shared_ptr<SimPipelineElement> hw_write;

    kelzo_status write(const MemoryView &buffer);
    kelzo_status flush();
};

class OutputVStreamImpl final : public VStreamCommon {
public:
    SimOutputStream *stream = nullptr;
    std::shared_ptr<SimPipelineElement> hw_read;
    std::shared_ptr<SimPipelineElement> post_infer;
    float iou_threshold = 0.0f;
    uint32_t max_accumulated_mask_size = 0;

    kelzo_status read(MemoryView buffer);
};

} // namespace sim
} // namespace kelzort

#endif
