// The settings of one "run" (also filled by "benchmark"), with the helpers every stage of a run reads them by.
#ifndef KELZORTCLI_RUN_PARAMS_HPP
#define KELZORTCLI_RUN_PARAMS_HPP

#include "device_params.hpp"
#include "output_paths.hpp"

#include "kelzort/types.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum class InferMode { streaming = 0, hw_only = 1 };

enum class MeasurePowerMode { AUTO = 0, DISABLED = 1, ENABLED = 2 };

struct TransformOptions {
    bool transform = false;
    bool quantized = true;
    kelzo_format_type_t user_format_type = KELZO_FORMAT_TYPE_AUTO;
};

struct PowerMeasurementOptions {
    MeasurePowerMode measure_power = MeasurePowerMode::DISABLED;
    bool measure_current = false;
    uint32_t sampling_period = 1100;
    uint32_t averaging_factor = 256;
};

struct PipelineStatsOptions {
    bool measure_elem_fps = false;
    bool measure_elem_latency = false;
    bool measure_elem_queue_size = false;
    bool measure_vstream_latency = false;
    std::string output_path = "pipeline_stats.csv";
};

// Placeholder for the model file's name in runtime-data paths.
constexpr const char *RUNTIME_DATA_QIM_PLACEHOLDER = "<qim>";
// --batch-to-measure value that measures the last batch.
constexpr const char *LAST_BATCH_KEYWORD = "last";

struct RuntimeDataOptions {
    bool collect_runtime_data = false;
    std::string output_path = "runtime_data_<qim>.json";
    std::string batch_to_measure_str = "2";
    uint16_t batch_to_measure = 0;
};

struct RunCommandParams {
    CliVDeviceParams vdevice_params;
    std::string qim_path;
    uint32_t frames_count = 0;
    uint32_t time_to_run = 0;
    InferMode mode = InferMode::streaming;
    std::string csv_output;
    std::vector<std::string> input_files;
    bool measure_latency = false;
    bool measure_overall_latency = false;
    bool show_progress = true;
    TransformOptions transform_options;
    PowerMeasurementOptions power_options;
    uint16_t batch_size = 0;
    kelzo_power_mode_t power_mode = KELZO_POWER_MODE_PERFORMANCE;
    PipelineStatsOptions pipeline_stats;
    RuntimeDataOptions runtime_data;
    std::string dot_output;
    bool measure_temp = false;
    std::vector<std::string> batch_per_network;

    // The batch of one network: its --net-batch-size entry, else --batch-size; never 0.
    uint16_t get_network_batch_size(const std::string &network_name) const;
    bool pipeline_stats_requested() const;
    bool specific_batch_requested() const;
};

// "name=batch" split at the first '='; the batch converted like atoi (leading blanks and a sign accepted).
std::pair<std::string, int32_t> parse_net_batch_entry(const std::string &entry);

// The file that one value of --input-files names: the text after the first '=' of an input_name=path pair, or
// the whole value.
std::string input_file_path(const std::string &value);

// Every file a run of these settings reads: the model files given (the file, or a folder's model files) and the
// input files.
std::vector<NamedFile> run_input_files(const RunCommandParams &params, const std::vector<std::string> &models);

// The model file's stem ('/' separates directories; the suffix is cut off) put in place of every
// placeholder of the template, as plain text.
std::string format_runtime_data_output_path(const std::string &output_path_template, const std::string &qim_path,
                                            const std::string &placeholder, const std::string &suffix);

// The device id and "_" put in front of the template's file name ('/' separates directories), so each
// device's file lands in the same directory.
std::string prefix_runtime_data_file_name(const std::string &output_path_template, const std::string &device_id);

#endif
