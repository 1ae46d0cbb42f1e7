/*
 * Builds the runtime's info records and name lists from a parsed model description. Callers first
 * pick networks with select_networks. stream_infos and vstream_infos then walk each chosen
 * network's inputs and then its outputs through for_each_stream, filtered by direction. The name
 * lookups read each network's name_mappings. default_configure_params gives every stream and
 * network a default entry. Every record starts zero-initialized, and its text fields are filled by
 * copy_name, which truncates to the field.
 */
#include "model/model_infos.hpp"

#include <algorithm>
#include <cstring>
#include <set>

namespace kelzort {
namespace sim {

namespace {
// The model's numeric codes are cast straight to the runtime enums without range checks, so the
// two numberings must agree.
kelzo_format_t to_format(const model::Format &format)
{
    kelzo_format_t result{};
    result.type = static_cast<kelzo_format_type_t>(format.type);
    result.order = static_cast<kelzo_format_order_t>(format.order);
    result.flags = static_cast<kelzo_format_flags_t>(format.flags);
    return result;
}

kelzo_3d_image_shape_t to_shape(const model::ImageShape &shape)
{
    return kelzo_3d_image_shape_t{shape.height, shape.width, shape.features};
}

kelzo_quant_info_t to_quant(const model::QuantInfo &quant)
{
    return kelzo_quant_info_t{quant.qp_zp, quant.qp_scale, quant.limvals_min, quant.limvals_max};
}

bool selected(const model::Stream &stream, StreamSelection selection)
{
    // ALL, and any other value, selects every stream.
    switch (selection) {
    case StreamSelection::INPUTS:
        return model::DIRECTION_H2D == stream.direction;
    case StreamSelection::OUTPUTS:
        return model::DIRECTION_D2H == stream.direction;
    default:
        return true;
    }
}

// Visits each network's inputs and then its outputs, in network order. This order fixes the order
// of the results and which stream wins when virtual-stream names repeat.
template <typename F>
void for_each_stream(const std::vector<const model::Network *> &networks, StreamSelection selection, F &&f)
{
    for (const auto *network : networks) {
        for (const auto &stream : network->inputs) {
            if (selected(stream, selection)) {
                f(*network, stream);
            }
        }
        for (const auto &stream : network->outputs) {
            if (selected(stream, selection)) {
                f(*network, stream);
            }
        }
    }
}
} // namespace

kelzo_stream_info_t make_stream_info(const model::Stream &stream)
{
    kelzo_stream_info_t info{};
    // An NMS stream fills only nms_info and leaves shape and hw_shape zero; any other stream
    // leaves nms_info zero.
    if (stream.nms) {
        const auto &nms = *stream.nms;
        info.nms_info.number_of_classes = nms.number_of_classes;
        info.nms_info.max_bboxes_per_class = nms.max_bboxes_per_class;
        info.nms_info.bbox_size = nms.bbox_size;
        info.nms_info.chunks_per_frame = nms.chunks_per_frame;
        info.nms_info.is_defused = nms.is_defused;
        info.nms_info.defuse_info.class_group_index = nms.defuse_index;
        // The defuse record's original name is the virtual stream's name, not the raw stream's.
        copy_name(info.nms_info.defuse_info.original_name, stream.vstream.name);
    } else {
        info.shape = to_shape(stream.vstream.shape);
        info.hw_shape = to_shape(stream.hw_shape);
    }
    // Zero for an AUTO or unlisted hardware type, because format_type_size returns 0 for those.
    info.hw_data_bytes = model::format_type_size(stream.hw_format.type);
    info.hw_frame_size = stream.frame_size;
    info.format = to_format(stream.hw_format);
    info.direction = static_cast<kelzo_stream_direction_t>(stream.direction);
    info.index = stream.sys_index;
    copy_name(info.name, stream.name);
    info.quant_info = to_quant(stream.quant);
    info.is_mux = false;
    return info;
}

kelzo_vstream_info_t make_vstream_info(const model::Stream &stream, const std::string &network_name)
{
    kelzo_vstream_info_t info{};
    copy_name(info.name, stream.vstream.name);
    copy_name(info.network_name, network_name);
    info.direction = static_cast<kelzo_stream_direction_t>(stream.direction);
    info.format = to_format(stream.vstream.format);
    // AUTO fields are replaced with the hardware values, so the record shows the concrete type or
    // order the device uses.
    if (KELZO_FORMAT_TYPE_AUTO == info.format.type) {
        info.format.type = static_cast<kelzo_format_type_t>(stream.hw_format.type);
    }
    if (KELZO_FORMAT_ORDER_AUTO == info.format.order) {
        info.format.order = static_cast<kelzo_format_order_t>(stream.hw_format.order);
    }
    // The shape words are read as an NMS shape for the NMS orders; both readings are three uint32.
    info.shape = to_shape(stream.vstream.shape);
    info.quant_info = to_quant(stream.quant);
    return info;
}

kelzo_network_info_t make_network_info(const model::Network &network)
{
    // Only the name is set; every other field stays zero.
    kelzo_network_info_t info{};
    copy_name(info.name, network.name);
    return info;
}

kelzo_network_group_info_t make_network_group_info(const model::NetworkGroup &group)
{
    kelzo_network_group_info_t info{};
    copy_name(info.name, group.name);
    info.is_multi_context = group.is_multi_context;
    return info;
}

std::vector<const model::Network *> select_networks(const model::NetworkGroup &group, const std::string &network_name)
{
    std::vector<const model::Network *> result;
    // An empty name or the group's own name selects all networks, in declaration order.
    if (network_name.empty() || (network_name == group.name)) {
        for (const auto &network : group.networks) {
            result.push_back(&network);
        }
        return result;
    }
    for (const auto &network : group.networks) {
        // Only the first match is taken. E.g. in group "g", the name "n" matches a network named
        // "n" or "g/n".
        if ((network.name == network_name) || (network.name == group.name + "/" + network_name)) {
            result.push_back(&network);
            break;
        }
    }
    // Empty when no network matches, which the caller must treat as an unknown name.
    return result;
}

std::vector<kelzo_stream_info_t> stream_infos(const std::vector<const model::Network *> &networks,
                                              StreamSelection selection)
{
    std::vector<kelzo_stream_info_t> result;
    for_each_stream(networks, selection, [&](const model::Network &, const model::Stream &stream) {
        result.push_back(make_stream_info(stream));
    });
    return result;
}

std::vector<kelzo_vstream_info_t> vstream_infos(const std::vector<const model::Network *> &networks,
                                                StreamSelection selection)
{
    std::vector<kelzo_vstream_info_t> result;
    std::set<std::string> seen;
    for_each_stream(networks, selection, [&](const model::Network &network, const model::Stream &stream) {
        // The first stream with a given virtual name wins, and the record takes that stream's
        // network name.
        if (seen.insert(stream.vstream.name).second) {
            result.push_back(make_vstream_info(stream, network.name));
        }
    });
    return result;
}

std::vector<std::string> sorted_output_names(const model::NetworkGroup &group)
{
    std::vector<const model::Stream *> outputs;
    for (const auto &network : group.networks) {
        for (const auto &stream : network.outputs) {
            outputs.push_back(&stream);
        }
    }
    // The sort is stable, so streams with equal indices keep their declaration order. A repeated
    // virtual name is placed where its lowest-index stream sorts.
    std::stable_sort(outputs.begin(), outputs.end(),
                     [](const model::Stream *a, const model::Stream *b) { return a->sys_index < b->sys_index; });
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const auto *stream : outputs) {
        if (seen.insert(stream->vstream.name).second) {
            names.push_back(stream->vstream.name);
        }
    }
    return names;
}

std::vector<std::string> stream_names_of_vstream(const model::NetworkGroup &group, const std::string &vstream_name)
{
    // Collects from every mapping with that virtual name across all networks, so a repeated
    // mapping yields repeated names. Empty for an unknown name.
    std::vector<std::string> names;
    for (const auto &network : group.networks) {
        for (const auto &mapping : network.name_mappings) {
            if (mapping.vstream_name == vstream_name) {
                names.insert(names.end(), mapping.stream_names.begin(), mapping.stream_names.end());
            }
        }
    }
    return names;
}

std::vector<std::string> vstream_names_of_stream(const model::NetworkGroup &group, const std::string &stream_name)
{
    // Adds one entry per mapping that lists the stream, so a raw stream feeding several virtual
    // streams returns all of them.
    std::vector<std::string> names;
    for (const auto &network : group.networks) {
        for (const auto &mapping : network.name_mappings) {
            if (std::find(mapping.stream_names.begin(), mapping.stream_names.end(), stream_name) !=
                mapping.stream_names.end()) {
                names.push_back(mapping.vstream_name);
            }
        }
    }
    return names;
}

kelzo_stream_parameters_t default_stream_params(kelzo_stream_interface_t stream_interface, uint32_t direction)
{
    // Fields not set below stay zero.
    kelzo_stream_parameters_t params{};
    params.stream_interface = stream_interface;
    params.direction = static_cast<kelzo_stream_direction_t>(direction);
    params.flags = 0;
    return params;
}

ConfigureNetworkParams default_configure_params(const model::NetworkGroup &group,
                                                kelzo_stream_interface_t stream_interface)
{
    ConfigureNetworkParams params;
    params.batch_size = KELZO_DEFAULT_BATCH_SIZE;
    params.power_mode = KELZO_POWER_MODE_PERFORMANCE;
    params.latency = KELZO_LATENCY_NONE;
    for (const auto &network : group.networks) {
        // emplace keeps the first entry for a repeated stream or network name; later ones with the
        // same name are dropped, not overwritten.
        for (const auto *streams : {&network.inputs, &network.outputs}) {
            for (const auto &stream : *streams) {
                params.stream_params_by_name.emplace(stream.name,
                                                     default_stream_params(stream_interface, stream.direction));
            }
        }
        // Each network gets the default batch size, the same value as the group-wide batch size
        // above.
        params.network_params_by_name.emplace(network.name, kelzo_network_parameters_t{KELZO_DEFAULT_BATCH_SIZE});
    }
    return params;
}

} // namespace sim
} // namespace kelzort
