// What "run2" knows of one model: the model file and group, its edges, batch, scheduler settings, frame-rate
// limit, latency measurements and the inference mode.
#ifndef KELZORTCLI_RUN2_NETWORK_RUNNER_PARAMS_HPP
#define KELZORTCLI_RUN2_NETWORK_RUNNER_PARAMS_HPP

#include "kelzort/types.h"

#include <cstdint>
#include <string>
#include <vector>

enum class InferenceMode : int32_t {
    FULL_SYNC = 0,
    FULL_ASYNC = 1,
    RAW_SYNC = 2,
    RAW_ASYNC = 3,
    RAW_ASYNC_SINGLE_THREAD = 4,
};

// "full_sync" ... "raw_async_single_thread"; "<Unknown>" for any other value.
std::string inference_mode_name(InferenceMode mode);

// A virtual-stream or infer-model edge.
struct VStreamEdgeParams {
    VStreamEdgeParams();

    std::string name;
    // Empty: the edge is fed a constant frame.
    std::string input_file_path;
    kelzo_vstream_params_t params;
};

// A raw-stream edge.
struct StreamEdgeParams {
    std::string name;
    std::string input_file_path;
};

struct NetworkRunnerParams {
    std::string qim_path;
    // Empty: the model file's only network group.
    std::string network_group_name;
    std::vector<VStreamEdgeParams> vstream_params;
    std::vector<StreamEdgeParams> stream_params;
    uint32_t scheduling_algorithm = KELZO_SCHEDULING_ALGORITHM_ROUND_ROBIN;
    uint16_t batch_size = 0;
    uint32_t scheduler_threshold = 0;
    uint32_t scheduler_timeout = 0;
    uint8_t scheduler_priority = 16;
    // Frames per second on each input; 0 is no limit.
    uint32_t framerate = 0;
    bool measure_hw_latency = false;
    bool measure_overall_latency = false;
    InferenceMode mode = InferenceMode::FULL_SYNC;
};

// The first record of that exact name, else a default record of that kind.
VStreamEdgeParams find_vstream_edge_params(const std::vector<VStreamEdgeParams> &records, const std::string &name);
StreamEdgeParams find_stream_edge_params(const std::vector<StreamEdgeParams> &records, const std::string &name);

#endif
