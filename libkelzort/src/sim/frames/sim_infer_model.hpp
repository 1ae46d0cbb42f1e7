// The state behind InferModel and its edges, and the link through which an infer model reaches its virtual
// device.
#ifndef KELZORT_SIM_INFER_MODEL_HPP
#define KELZORT_SIM_INFER_MODEL_HPP

#include "kelzort/infer_model.hpp"
#include "kelzort/qim.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelzort {

class VDevice;

namespace sim {

// Held by the virtual device and by every infer model it made; the device clears it when it goes, so a model
// that outlives it can tell.
struct VDeviceLink {
    std::mutex mutex;
    VDevice *vdevice = nullptr;
};

// NMS settings that configure() hands to the output virtual stream; unset ones keep its defaults.
struct NmsSettings {
    bool has_score_threshold = false;
    float score_threshold = 0.0f;
    bool has_iou_threshold = false;
    float iou_threshold = 0.0f;
    bool has_max_proposals = false;
    uint32_t max_proposals_per_class = 0;
    bool has_max_mask_size = false;
    uint32_t max_accumulated_mask_size = 0;
};

struct InferEdgeState {
    InferEdgeState(const kelzo_vstream_info_t &vstream_info, bool input);

    const kelzo_vstream_info_t info;
    const std::string name;
    const bool is_input;

    mutable std::mutex mutex;
    kelzo_format_t user_format; // never AUTO
    NmsSettings nms;

    kelzo_format_t format() const;
    size_t frame_size() const;
    bool is_nms() const;
    NmsSettings nms_settings() const;
};

struct InferModelState {
    std::shared_ptr<VDeviceLink> vdevice;
    std::shared_ptr<Qim> qim;
    std::string group_name;
    std::vector<std::string> input_names;
    std::vector<std::string> output_names;
    std::vector<InferModel::InferStream> inputs;
    std::vector<InferModel::InferStream> outputs;
    std::vector<std::shared_ptr<InferEdgeState>> input_edges;
    std::vector<std::shared_ptr<InferEdgeState>> output_edges;

    std::mutex mutex;
    uint16_t batch_size = 0;
    kelzo_power_mode_t power_mode = KELZO_POWER_MODE_PERFORMANCE;
    kelzo_latency_measurement_flags_t latency = KELZO_LATENCY_NONE;
};

// An infer model over the named group of the model file ("" for its only group).
Expected<std::shared_ptr<InferModel>> make_infer_model(std::shared_ptr<VDeviceLink> vdevice, Expected<Qim> qim,
                                                       const std::string &network_group_name);

} // namespace sim
} // namespace kelzort

#endif
