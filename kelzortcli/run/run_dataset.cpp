/*
 * Builds the host-side data a run sends and receives: one input BufferMap per configured network
 * group, plus per-network streams, virtual streams and one-frame output buffers. Inputs hold
 * either frames of a single constant byte or file contents. In hw_only mode they are sized for raw
 * H2D streams, and file frames are transformed into hardware frames. Otherwise they hold host
 * frames sized by get_host_frame_size for input virtual streams. Buffers are held through
 * shared_ptr, and allocation failures are returned as KELZO_OUT_OF_HOST_MEMORY rather than thrown.
 */
#include "run/run_dataset.hpp"

#include "common/check.hpp"
#include "common/file_utils.hpp"
#include "kelzort/kelzort_common.hpp"
#include "kelzort/transform.hpp"

#include <iostream>
#include <new>

namespace {

// The same timeout and queue size are passed to every input and output virtual-stream parameter
// set made here.
const uint32_t VSTREAM_TIMEOUT_MS = 10000;
const uint32_t VSTREAM_QUEUE_SIZE = 2;
// Every byte of a generated frame is set to this value.
const uint8_t CONSTANT_FRAME_BYTE = 0xAB;

// One network group's inputs seen two ways: its raw host-to-device streams and its input virtual
// streams.
struct InputDescription {
    std::vector<kelzo_stream_info_t> stream_infos;
    std::vector<kelzo_vstream_info_t> vstream_infos;
};

// Both NMS orders need the NMS frame-size formula and block quantized output virtual streams.
bool is_nms_order(kelzo_format_order_t order)
{
    return (KELZO_FORMAT_ORDER_KELZO_NMS == order) || (KELZO_FORMAT_ORDER_KELZO_NMS_WITH_BYTE_MASK == order);
}

// The order is always AUTO here; get_host_frame_size later resolves it to each stream's own order.
kelzo_transform_params_t make_transform_params(const TransformOptions &options)
{
    kelzo_transform_params_t params{};
    params.transform_mode = options.transform ? KELZO_STREAM_TRANSFORM_COPY : KELZO_STREAM_NO_TRANSFORM;
    params.user_buffer_format.type = options.user_format_type;
    params.user_buffer_format.order = KELZO_FORMAT_ORDER_AUTO;
    params.user_buffer_format.flags = options.quantized ? KELZO_FORMAT_FLAGS_QUANTIZED : KELZO_FORMAT_FLAGS_NONE;
    return params;
}

kelzort::Expected<std::shared_ptr<kelzort::Buffer>> make_shared_buffer(kelzort::Buffer &&buffer)
{
    // nothrow new turns an allocation failure into a null pointer, which is reported as a status
    // instead of an exception.
    auto shared = std::shared_ptr<kelzort::Buffer>(new (std::nothrow) kelzort::Buffer(std::move(buffer)));
    if (nullptr == shared) {
        return KELZO_OUT_OF_HOST_MEMORY;
    }
    return shared;
}

kelzort::Expected<BufferMap> create_constant_dataset(const InputDescription &description,
                                                     const kelzo_transform_params_t &transform_params, InferMode mode)
{
    BufferMap dataset;
    // Each input gets one frame; the first failure stops the loop, and the partly filled dataset
    // is discarded with it.
    auto add_constant_frame = [&dataset](const std::string &name, size_t size) -> kelzo_status {
        auto buffer = kelzort::Buffer::create(size, CONSTANT_FRAME_BYTE);
        if (!buffer) {
            std::cerr << "Out of memory, tried to allocate " << size << std::endl;
            return buffer.status();
        }
        auto shared = make_shared_buffer(buffer.release());
        if (!shared) {
            std::cerr << "Out of memory, tried to allocate " << size << std::endl;
            return shared.status();
        }
        dataset.emplace(name, shared.release());
        return KELZO_SUCCESS;
    };
    // hw_only uses raw H2D streams at hardware frame size; the other mode uses virtual streams at
    // host frame size under the user format.
    if (InferMode::hw_only == mode) {
        for (const auto &info : description.stream_infos) {
            const auto status = add_constant_frame(info.name, info.hw_frame_size);
            if (KELZO_SUCCESS != status) {
                return status;
            }
        }
    } else {
        for (const auto &info : description.vstream_infos) {
            const auto status =
                add_constant_frame(info.name, get_host_frame_size(info, transform_params.user_buffer_format));
            if (KELZO_SUCCESS != status) {
                return status;
            }
        }
    }
    return dataset;
}

kelzort::Expected<BufferMap> create_dataset_from_files(const InputDescription &description,
                                                       const std::vector<std::string> &input_files,
                                                       const kelzo_transform_params_t &transform_params, InferMode mode)
{
    // There must be exactly one file per input virtual stream, whatever syntax the files use.
    CHECK(input_files.size() == description.vstream_infos.size(), KELZO_INVALID_ARGUMENT,
          "Number of input files ({}) must be equal to the number of inputs ({})", input_files.size(),
          description.vstream_infos.size());

    std::map<std::string, std::string> file_by_input;
    // A single input given a bare path needs no name; for example, "--input-files a.bin" feeds the
    // only input.
    if ((1 == description.vstream_infos.size()) && (std::string::npos == input_files[0].find('='))) {
        file_by_input.emplace(description.vstream_infos[0].name, input_files[0]);
    } else {
        // Otherwise entries are split at their first '=', and a name left without a file fails the
        // lookup below.
        file_by_input = get_input_name_to_file_map(input_files);
    }

    BufferMap dataset;
    for (const auto &info : description.vstream_infos) {
        const size_t host_frame_size = get_host_frame_size(info, transform_params.user_buffer_format);
        const std::string name = info.name;
        CHECK(std::string::npos == name.find('='), KELZO_INVALID_ARGUMENT,
              "stream inputs must not contain '=' characters: {}", name);
        const auto file = file_by_input.find(name);
        CHECK(file_by_input.end() != file, KELZO_INVALID_ARGUMENT, "Missing input file for input: {}", name);
        const auto &path = file->second;

        TRY(file_buffer, kelzort::read_binary_file(path));
        // A file without a whole frame, or a frame of no bytes, leaves the sender nothing to send.
        CHECK((0 != host_frame_size) && (0 != file_buffer.size()) && (0 == (file_buffer.size() % host_frame_size)),
              KELZO_INVALID_ARGUMENT, "Input file ({}) size {} must be a multiple of the frame size {} ({})", path,
              file_buffer.size(), host_frame_size, name);

        // Outside hw_only the file bytes are sent as they are, one host frame at a time.
        if (InferMode::hw_only != mode) {
            auto host_buffer_shared =
                std::shared_ptr<kelzort::Buffer>(new (std::nothrow) kelzort::Buffer(std::move(file_buffer)));
            CHECK_NOT_NULL(host_buffer_shared, KELZO_OUT_OF_HOST_MEMORY);
            dataset.emplace(name, std::move(host_buffer_shared));
            continue;
        }

        // The raw stream is found by the virtual stream's name, so only a raw stream that shares
        // that name can be fed from a file.
        const kelzo_stream_info_t *stream_info = nullptr;
        for (const auto &candidate : description.stream_infos) {
            if (name == candidate.name) {
                stream_info = &candidate;
                break;
            }
        }
        CHECK(nullptr != stream_info, KELZO_INVALID_OPERATION, "Failed to find raw-stream with name {}.", name);

        // For example, three host frames of 1200 bytes with a 1280-byte hardware frame give a
        // 3840-byte buffer.
        const size_t frames = file_buffer.size() / host_frame_size;
        const size_t hw_frame_size = stream_info->hw_frame_size;
        TRY(hw_buffer, kelzort::Buffer::create(frames * hw_frame_size));
        // A single transform context converts every frame of this input, each into its own
        // hardware-frame slot.
        TRY(transform_context, kelzort::InputTransformContext::create(*stream_info, transform_params));
        for (size_t i = 0; i < frames; i++) {
            CHECK_SUCCESS(transform_context->transform(
                kelzort::MemoryView::create_const(file_buffer.data() + (i * host_frame_size), host_frame_size),
                kelzort::MemoryView(hw_buffer.data() + (i * hw_frame_size), hw_frame_size)));
        }
        TRY(shared, make_shared_buffer(std::move(hw_buffer)));
        dataset.emplace(name, std::move(shared));
    }
    if (InferMode::hw_only == mode) {
        // Files hold virtual-stream frames: a raw stream that shares its virtual stream with another gets none.
        for (const auto &info : description.stream_infos) {
            CHECK(dataset.end() != dataset.find(info.name), KELZO_INVALID_ARGUMENT,
                  "No input file can feed raw stream {}: its virtual stream is fed by several raw streams", info.name);
        }
    }
    return dataset;
}

} // namespace

uint32_t get_host_frame_size(const kelzo_vstream_info_t &info, const kelzo_format_t &user_format)
{
    kelzo_format_t format = user_format;
    // AUTO fields of the user format take the stream's type and order, while the NMS choice always
    // follows the stream's own order.
    if (KELZO_FORMAT_TYPE_AUTO == format.type) {
        format.type = info.format.type;
    }
    if (KELZO_FORMAT_ORDER_AUTO == format.order) {
        format.order = info.format.order;
    }
    if (is_nms_order(info.format.order)) {
        return kelzort::KelzoRTCommon::get_nms_host_frame_size(info.nms_shape, format);
    }
    // Float32 takes 4 bytes, uint16 takes 2, and any other type counts as 1 byte per element.
    uint32_t element_bytes = 1;
    if (KELZO_FORMAT_TYPE_FLOAT32 == format.type) {
        element_bytes = 4;
    } else if (KELZO_FORMAT_TYPE_UINT16 == format.type) {
        element_bytes = 2;
    }
    uint32_t row = info.shape.width * info.shape.features;
    // RGB4 pads each row to a multiple of 4 elements; for example, width 5, 3 features, height 2
    // and uint8 give a row of 15 padded to 16, for 32 bytes.
    if (KELZO_FORMAT_ORDER_RGB4 == format.order) {
        row = ((row + 3) / 4) * 4;
    }
    return row * info.shape.height * element_bytes;
}

std::map<std::string, std::string> get_input_name_to_file_map(const std::vector<std::string> &input_files)
{
    std::map<std::string, std::string> result;
    // Each entry's name is the text before its first '='; if a name repeats, emplace keeps the
    // first entry.
    for (const auto &value : input_files) {
        result.emplace(value.substr(0, value.find('=')), input_file_path(value));
    }
    return result;
}

kelzort::Expected<InputDataset> create_dataset(const ConfiguredNetworkGroups &network_groups,
                                               const RunCommandParams &params)
{
    // The result holds one BufferMap per network group, in the same order as network_groups, and
    // every group receives the same input files.
    InputDataset dataset;
    dataset.reserve(network_groups.size());
    const auto transform_params = make_transform_params(params.transform_options);

    std::vector<InputDescription> descriptions;
    // All descriptions are gathered before any buffer is made, so a failed stream query returns
    // before anything is allocated.
    for (const auto &group : network_groups) {
        InputDescription description;
        TRY(stream_infos, group->get_all_stream_infos(""));
        for (const auto &info : stream_infos) {
            // Only host-to-device raw streams are inputs; output streams are dropped here.
            if (KELZO_STREAM_DIRECTION_H2D == info.direction) {
                description.stream_infos.push_back(info);
            }
        }
        TRY(vstream_infos, group->get_input_vstream_infos(""));
        description.vstream_infos = std::move(vstream_infos);
        descriptions.push_back(std::move(description));
    }

    for (const auto &description : descriptions) {
        // Without input files every group gets constant frames; otherwise each group must match
        // the given files on its own.
        auto buffers = params.input_files.empty()
                           ? create_constant_dataset(description, transform_params, params.mode)
                           : create_dataset_from_files(description, params.input_files, transform_params, params.mode);
        CHECK_EXPECTED(buffers);
        dataset.push_back(buffers.release());
    }
    return dataset;
}

namespace {

// What `for_network` makes for each of the group's networks, by network name.
template <typename Value, typename ForNetwork>
kelzort::Expected<std::map<std::string, Value>> per_network(kelzort::ConfiguredNetworkGroup &group,
                                                            ForNetwork for_network)
{
    // Networks are visited in the order get_network_infos returns them, and the first failure
    // returns without a partial map.
    std::map<std::string, Value> result;
    TRY(network_infos, group.get_network_infos());
    for (const auto &network_info : network_infos) {
        TRY(value, for_network(network_info.name));
        result.emplace(network_info.name, std::move(value));
    }
    return result;
}

// A buffer of one frame for each stream, by the name `name_of` gives it.
template <typename Streams, typename NameOf>
kelzort::Expected<BufferMap> frame_buffers(const Streams &streams, NameOf name_of)
{
    // Results are keyed by name and assigned, so a later stream with a name already seen replaces
    // the earlier buffer.
    BufferMap result;
    for (const auto &network : streams) {
        for (const auto &stream : network.second) {
            TRY(buffer, kelzort::Buffer::create(stream.get().get_frame_size()));
            TRY(shared, make_shared_buffer(std::move(buffer)));
            result[name_of(stream.get())] = std::move(shared);
        }
    }
    return result;
}

void set_stats_flags(std::map<std::string, kelzo_vstream_params_t> &vstream_params, const PipelineStatsOptions &stats)
{
    // The flags are combined once and then written into every virtual stream of the map, so all of
    // them measure the same things.
    uint32_t elem_flags = KELZO_PIPELINE_ELEM_STATS_NONE;
    if (stats.measure_elem_fps) {
        elem_flags |= KELZO_PIPELINE_ELEM_STATS_MEASURE_FPS;
    }
    if (stats.measure_elem_latency) {
        elem_flags |= KELZO_PIPELINE_ELEM_STATS_MEASURE_LATENCY;
    }
    if (stats.measure_elem_queue_size) {
        elem_flags |= KELZO_PIPELINE_ELEM_STATS_MEASURE_QUEUE_SIZE;
    }
    const uint32_t vstream_flags =
        stats.measure_vstream_latency ? KELZO_VSTREAM_STATS_MEASURE_LATENCY : KELZO_VSTREAM_STATS_NONE;
    for (auto &entry : vstream_params) {
        entry.second.pipeline_elements_stats_flags = static_cast<kelzo_pipeline_elem_stats_flags_t>(elem_flags);
        entry.second.vstream_stats_flags = static_cast<kelzo_vstream_stats_flags_t>(vstream_flags);
    }
}

} // namespace

kelzort::Expected<StreamsByNetwork<kelzort::InputStream>> create_input_streams(kelzort::ConfiguredNetworkGroup &group)
{
    // Each network's raw input streams are stored as references, by network name.
    return per_network<kelzort::InputStreamRefVector>(
        group, [&group](const std::string &network) { return group.get_network_input_streams(network); });
}

kelzort::Expected<StreamsByNetwork<kelzort::OutputStream>> create_output_streams(kelzort::ConfiguredNetworkGroup &group)
{
    return per_network<kelzort::OutputStreamRefVector>(
        group, [&group](const std::string &network) { return group.get_network_output_streams(network); });
}

kelzort::Expected<VStreamsByNetwork<kelzort::InputVStream>> create_input_vstreams(
    kelzort::ConfiguredNetworkGroup &group, const RunCommandParams &params)
{
    const auto format_type = params.transform_options.user_format_type;
    return per_network<std::vector<kelzort::InputVStream>>(
        group, [&](const std::string &network) -> kelzort::Expected<std::vector<kelzort::InputVStream>> {
            // Quantized virtual streams are asked for unless the user format is float32.
            TRY(vstream_params, group.make_input_vstream_params(KELZO_FORMAT_TYPE_FLOAT32 != format_type, format_type,
                                                                VSTREAM_TIMEOUT_MS, VSTREAM_QUEUE_SIZE, network));
            set_stats_flags(vstream_params, params.pipeline_stats);
            return kelzort::VStreamsBuilder::create_input_vstreams(group, vstream_params);
        });
}

kelzort::Expected<VStreamsByNetwork<kelzort::OutputVStream>> create_output_vstreams(
    kelzort::ConfiguredNetworkGroup &group, const RunCommandParams &params)
{
    const auto format_type = params.transform_options.user_format_type;
    return per_network<std::vector<kelzort::OutputVStream>>(
        group, [&](const std::string &network) -> kelzort::Expected<std::vector<kelzort::OutputVStream>> {
            // The infos are fetched for the whole group, so an NMS output in any network disables
            // quantized output for every network.
            TRY(output_infos, group.get_output_vstream_infos(""));
            bool has_nms_output = false;
            for (const auto &info : output_infos) {
                has_nms_output = has_nms_output || is_nms_order(info.format.order);
            }
            TRY(vstream_params,
                group.make_output_vstream_params(!has_nms_output && (KELZO_FORMAT_TYPE_FLOAT32 != format_type),
                                                 format_type, VSTREAM_TIMEOUT_MS, VSTREAM_QUEUE_SIZE, network));
            set_stats_flags(vstream_params, params.pipeline_stats);
            return kelzort::VStreamsBuilder::create_output_vstreams(group, vstream_params);
        });
}

// Each raw output stream gets one frame-sized buffer, keyed by the stream's info name.
kelzort::Expected<BufferMap> create_output_buffers(const StreamsByNetwork<kelzort::OutputStream> &streams)
{
    return frame_buffers(streams,
                         [](const kelzort::OutputStream &stream) { return std::string(stream.get_info().name); });
}

kelzort::Expected<BufferMap> create_output_buffers(const StreamsByNetwork<kelzort::OutputVStream> &vstreams)
{
    // Each output virtual stream gets one frame-sized buffer, keyed by the virtual stream's name.
    return frame_buffers(vstreams, [](const kelzort::OutputVStream &vstream) { return vstream.name(); });
}
