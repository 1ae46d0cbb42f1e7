/*
 * Implements the RunCommandParams queries and the text helpers that split "name=value" options and
 * build runtime-data file paths. All of them work only on strings and settings; none touches a
 * device.
 */
#include "run/run_params.hpp"

#include "cli_common.hpp"

#include <cstdlib>

namespace {

// Replaces left to right and resumes after the inserted text, so a replacement that contains the
// pattern ("<qim>" to "a<qim>") cannot loop forever. An empty pattern would match at every
// position, so the text is returned unchanged.
std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    if (from.empty()) {
        return text;
    }
    size_t position = 0;
    while (std::string::npos != (position = text.find(from, position))) {
        text.replace(position, from.size(), to);
        position += to.size();
    }
    return text;
}

} // namespace

// The first entry that names the network wins. A batch of 0 becomes 1, so "net=0", or --batch-size
// 0 with no entry, gives 1. Other values are cast to 16 bits.
uint16_t RunCommandParams::get_network_batch_size(const std::string &network_name) const
{
    uint16_t batch = batch_size;
    for (const auto &entry : batch_per_network) {
        const auto parsed = parse_net_batch_entry(entry);
        if (parsed.first == network_name) {
            batch = static_cast<uint16_t>(parsed.second);
            break;
        }
    }
    return (0 == batch) ? 1 : batch;
}

bool RunCommandParams::pipeline_stats_requested() const
{
    return pipeline_stats.measure_elem_fps || pipeline_stats.measure_elem_latency ||
           pipeline_stats.measure_elem_queue_size || pipeline_stats.measure_vstream_latency;
}

bool RunCommandParams::specific_batch_requested() const
{
    // Any --batch-to-measure text other than "last" counts as a specific batch, but only while
    // runtime data is collected.
    return runtime_data.collect_runtime_data && (LAST_BATCH_KEYWORD != runtime_data.batch_to_measure_str);
}

std::pair<std::string, int32_t> parse_net_batch_entry(const std::string &entry)
{
    // Without '=', the whole entry is the name and the batch text is empty, so strtoll yields 0
    // and "net" gives {"net", 0}.
    const auto position = entry.find('=');
    const std::string name = entry.substr(0, position);
    const std::string batch = (std::string::npos == position) ? "" : entry.substr(position + 1);
    const long long value = std::strtoll(batch.c_str(), nullptr, 10);
    // The result is clamped to the int32 range, e.g. "n=99999999999" gives INT32_MAX; callers then
    // cast it to 16 bits.
    const int32_t clamped =
        (value > INT32_MAX) ? INT32_MAX : ((value < INT32_MIN) ? INT32_MIN : static_cast<int32_t>(value));
    return {name, clamped};
}

std::string input_file_path(const std::string &value)
{
    const auto position = value.find('=');
    return (std::string::npos == position) ? value : value.substr(position + 1);
}

std::vector<NamedFile> run_input_files(const RunCommandParams &params, const std::vector<std::string> &models)
{
    std::vector<NamedFile> inputs;
    for (const auto &model : models) {
        // Model files are listed first, then each --input-files path with any "name=" prefix
        // removed.
        inputs.push_back({"the model file", model, ""});
    }
    for (const auto &value : params.input_files) {
        inputs.push_back({"--input-files", input_file_path(value), ""});
    }
    return inputs;
}

std::string format_runtime_data_output_path(const std::string &output_path_template, const std::string &qim_path,
                                            const std::string &placeholder, const std::string &suffix)
{
    // With qim_path "models/net.qim" and suffix ".qim", the stem is "net"; a path without '/' is
    // taken whole.
    const auto last_separator = qim_path.find_last_of('/');
    std::string stem = (std::string::npos == last_separator) ? qim_path : qim_path.substr(last_separator + 1);
    if (ends_with(stem, suffix)) {
        stem.resize(stem.size() - suffix.size());
    }
    return replace_all(output_path_template, placeholder, stem);
}

std::string prefix_runtime_data_file_name(const std::string &output_path_template, const std::string &device_id)
{
    const auto name_start = output_path_template.find_last_of('/');
    // Template "out/rd.json" with id "D" gives "out/D_rd.json"; a template without '/' gives
    // "D_rd.json".
    const auto at = (std::string::npos == name_start) ? 0 : (name_start + 1);
    return output_path_template.substr(0, at) + device_id + "_" + output_path_template.substr(at);
}
