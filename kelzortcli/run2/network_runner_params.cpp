/*
 * Turns an inference mode into its printed name and finds an edge's settings by name. Both edge
 * lookups share one linear search that returns a default-built record when no name matches; a
 * default virtual-stream edge starts from the library's default stream parameters.
 */
#include "run2/network_runner_params.hpp"

#include "kelzort/defaults.hpp"

#include <algorithm>

std::string inference_mode_name(InferenceMode mode)
{
    switch (mode) {
    case InferenceMode::FULL_SYNC:
        return "full_sync";
    case InferenceMode::FULL_ASYNC:
        return "full_async";
    case InferenceMode::RAW_SYNC:
        return "raw_sync";
    case InferenceMode::RAW_ASYNC:
        return "raw_async";
    case InferenceMode::RAW_ASYNC_SINGLE_THREAD:
        return "raw_async_single_thread";
    }
    // Reached only by a value cast from an integer outside the five enumerators, such as 7.
    return "<Unknown>";
}

VStreamEdgeParams::VStreamEdgeParams() : params(kelzort::KelzoRTDefaults::get_vstreams_params()) {}

namespace {

template <typename Record>
Record find_edge_params(const std::vector<Record> &records, const std::string &name)
{
    const auto found =
        std::find_if(records.begin(), records.end(), [&name](const Record &record) { return record.name == name; });
    // When nothing matches, the result is a default-built record: an empty name and file path,
    // plus the defaults for a virtual-stream edge.
    return (records.end() == found) ? Record() : *found;
}

} // namespace

VStreamEdgeParams find_vstream_edge_params(const std::vector<VStreamEdgeParams> &records, const std::string &name)
{
    return find_edge_params(records, name);
}

StreamEdgeParams find_stream_edge_params(const std::vector<StreamEdgeParams> &records, const std::string &name)
{
    return find_edge_params(records, name);
}
