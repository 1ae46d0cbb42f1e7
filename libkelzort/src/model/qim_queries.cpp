// What a loaded model file answers before any device is configured with it.
#include "kelzort/qim.hpp"
#include "model/model_infos.hpp"

#include <cstring>

namespace kelzort {

namespace {
// An empty name selects the only group. With zero groups or several, the result is
// KELZO_INVALID_ARGUMENT, not KELZO_NOT_FOUND. A non-empty name that matches no group gives
// KELZO_NOT_FOUND. The pointer returned points into qim's group list.
Expected<const model::NetworkGroup *> find_group(const Qim &qim, const std::string &name)
{
    const auto &groups = qim.network_groups();
    if (name.empty()) {
        if (1 != groups.size()) {
            return KELZO_INVALID_ARGUMENT;
        }
        return &groups.front();
    }
    const auto *group = qim.find_network_group(name);
    if (nullptr == group) {
        return KELZO_NOT_FOUND;
    }
    return group;
}

// Names, or KELZO_NOT_FOUND when there are none.
Expected<std::vector<std::string>> found(std::vector<std::string> names)
{
    // Turns an empty lookup result into a status, so callers need not treat an empty list as a
    // success.
    if (names.empty()) {
        return KELZO_NOT_FOUND;
    }
    return names;
}

// What `query` answers for the named group (the only one when the name is empty).
template <typename Result, typename Query>
Expected<Result> in_group(const Qim &qim, const std::string &name, Query query)
{
    // A failed lookup passes on find_group's status unchanged. Otherwise query's result is
    // converted to Expected<Result>, so a query may return a plain value or an Expected carrying
    // its own status.
    auto group = find_group(qim, name);
    if (!group) {
        return group.status();
    }
    return query(**group);
}

Expected<std::vector<kelzo_stream_info_t>> group_stream_infos(const Qim &qim, const std::string &name,
                                                              sim::StreamSelection selection)
{
    return in_group<std::vector<kelzo_stream_info_t>>(qim, name, [selection](const model::NetworkGroup &group) {
        // The empty string is passed to select_networks as the network name; the input, output and
        // all-stream variants differ only in selection.
        return sim::stream_infos(sim::select_networks(group, ""), selection);
    });
}

Expected<std::vector<kelzo_vstream_info_t>> group_vstream_infos(const Qim &qim, const std::string &name,
                                                                sim::StreamSelection selection)
{
    return in_group<std::vector<kelzo_vstream_info_t>>(qim, name, [selection](const model::NetworkGroup &group) {
        // This has the same shape as group_stream_infos, with vstream_infos used in place of
        // stream_infos.
        return sim::vstream_infos(sim::select_networks(group, ""), selection);
    });
}
} // namespace

// Produces one info per group in file order; a model with no groups gives an empty list, not an
// error.
Expected<std::vector<kelzo_network_group_info_t>> Qim::get_network_groups_infos() const
{
    std::vector<kelzo_network_group_info_t> infos;
    for (const auto &group : network_groups()) {
        infos.push_back(sim::make_network_group_info(group));
    }
    return infos;
}

Expected<std::vector<kelzo_network_info_t>> Qim::get_network_infos(const std::string &network_group_name) const
{
    // Networks are listed in the order the group stores them, which is the order they were read
    // from the file.
    return in_group<std::vector<kelzo_network_info_t>>(*this, network_group_name, [](const model::NetworkGroup &group) {
        std::vector<kelzo_network_info_t> infos;
        for (const auto &network : group.networks) {
            infos.push_back(sim::make_network_info(network));
        }
        return infos;
    });
}

Expected<std::vector<kelzo_stream_info_t>> Qim::get_input_stream_infos(const std::string &name) const
{
    return group_stream_infos(*this, name, sim::StreamSelection::INPUTS);
}

Expected<std::vector<kelzo_stream_info_t>> Qim::get_output_stream_infos(const std::string &name) const
{
    return group_stream_infos(*this, name, sim::StreamSelection::OUTPUTS);
}

Expected<std::vector<kelzo_stream_info_t>> Qim::get_all_stream_infos(const std::string &name) const
{
    return group_stream_infos(*this, name, sim::StreamSelection::ALL);
}

Expected<std::vector<kelzo_vstream_info_t>> Qim::get_input_vstream_infos(const std::string &name) const
{
    return group_vstream_infos(*this, name, sim::StreamSelection::INPUTS);
}

Expected<std::vector<kelzo_vstream_info_t>> Qim::get_output_vstream_infos(const std::string &name) const
{
    return group_vstream_infos(*this, name, sim::StreamSelection::OUTPUTS);
}

Expected<std::vector<kelzo_vstream_info_t>> Qim::get_all_vstream_infos(const std::string &name) const
{
    return group_vstream_infos(*this, name, sim::StreamSelection::ALL);
}

Expected<std::vector<std::string>> Qim::get_sorted_output_names(const std::string &name) const
{
    // sim::sorted_output_names is passed directly as the query, so its own return value becomes
    // the result.
    return in_group<std::vector<std::string>>(*this, name, sim::sorted_output_names);
}

Expected<double> Qim::get_bottleneck_fps(const std::string &name) const
{
    // Returns the frame rate exactly as it was read from the group header.
    return in_group<double>(*this, name, [](const model::NetworkGroup &group) { return group.frame_rate_fps; });
}

Expected<std::vector<std::string>> Qim::get_stream_names_from_vstream_name(const std::string &vstream_name,
                                                                           const std::string &name) const
{
    return in_group<std::vector<std::string>>(*this, name, [&](const model::NetworkGroup &group) {
        // found turns an empty result into KELZO_NOT_FOUND.
        return found(sim::stream_names_of_vstream(group, vstream_name));
    });
}

Expected<std::vector<std::string>> Qim::get_vstream_names_from_stream_name(const std::string &stream_name,
                                                                           const std::string &name) const
{
    return in_group<std::vector<std::string>>(*this, name, [&](const model::NetworkGroup &group) {
        return found(sim::vstream_names_of_stream(group, stream_name));
    });
}

Expected<std::string> Qim::get_vstream_name_from_original_name(const std::string &original_name,
                                                               const std::string &name) const
{
    // Searches networks, then their mappings, then each mapping's original names, and returns the
    // vstream of the first match. A later mapping that lists the same original name is never
    // reached.
    return in_group<std::string>(*this, name, [&](const model::NetworkGroup &group) -> Expected<std::string> {
        for (const auto &network : group.networks) {
            for (const auto &mapping : network.name_mappings) {
                for (const auto &original : mapping.original_names) {
                    if (original == original_name) {
                        return mapping.vstream_name;
                    }
                }
            }
        }
        return KELZO_NOT_FOUND;
    });
}

Expected<std::vector<std::string>> Qim::get_original_names_from_vstream_name(const std::string &vstream_name,
                                                                             const std::string &name) const
{
    using Names = Expected<std::vector<std::string>>;
    // The first mapping whose vstream name matches wins. Its original_names list is returned as
    // is, so a match with no original names gives an empty list rather than KELZO_NOT_FOUND,
    // unlike the stream-name lookups.
    return in_group<std::vector<std::string>>(*this, name, [&](const model::NetworkGroup &group) -> Names {
        for (const auto &network : group.networks) {
            for (const auto &mapping : network.name_mappings) {
                if (mapping.vstream_name == vstream_name) {
                    return mapping.original_names;
                }
            }
        }
        return KELZO_NOT_FOUND;
    });
}

Expected<NetworkGroupsParamsMap> Qim::create_configure_params(kelzo_stream_interface_t stream_interface)
{
    // Builds one entry per group, keyed by group name, each holding default_configure_params for
    // the given interface.
    NetworkGroupsParamsMap params;
    for (const auto &group : network_groups()) {
        params.emplace(group.name, sim::default_configure_params(group, stream_interface));
    }
    return params;
}

Expected<NetworkGroupsParamsMap> Qim::create_configure_params_mipi_input(
    kelzo_stream_interface_t output_interface, const kelzo_mipi_input_stream_params_t &mipi_params)
{
    // Starts from the defaults for output_interface. Each input stream's entry is then replaced by
    // MIPI defaults for its direction, with mipi_params copied in. Output streams keep
    // output_interface.
    auto params = create_configure_params(output_interface);
    if (!params) {
        return params.status();
    }
    for (const auto &group : network_groups()) {
        // at always finds an entry here, because create_configure_params emplaced one for every
        // group name.
        auto &group_params = params->at(group.name);
        for (const auto &network : group.networks) {
            for (const auto &stream : network.inputs) {
                auto stream_params = sim::default_stream_params(KELZO_STREAM_INTERFACE_MIPI, stream.direction);
                stream_params.mipi_input_params = mipi_params;
                // operator[] replaces the default entry for this name, or adds one if the name is
                // absent.
                group_params.stream_params_by_name[stream.name] = stream_params;
            }
        }
    }
    return params;
}

} // namespace kelzort

extern "C" kelzo_status kelzo_init_vdevice_params(kelzo_vdevice_params_t *params)
{
    if (nullptr == params) {
        return KELZO_INVALID_ARGUMENT;
    }
    // Sets the defaults: one device, no device id list, round-robin scheduling, the default group
    // id and no multi-process service.
    params->device_count = 1;
    params->device_ids = nullptr;
    params->scheduling_algorithm = KELZO_SCHEDULING_ALGORITHM_ROUND_ROBIN;
    params->group_id = KELZO_DEFAULT_VDEVICE_GROUP_ID;
    params->multi_process_service = false;
    return KELZO_SUCCESS;
}

extern "C" kelzo_status kelzo_init_configure_params(kelzo_qim qim, kelzo_stream_interface_t stream_interface,
                                                    kelzo_configure_params_t *params)
{
    // This C entry point fills a fixed-size struct. The group count is checked before any write,
    // so that failure leaves params untouched. A stream or network count that is too large for a
    // group zeroes the whole struct again before returning KELZO_INVALID_ARGUMENT.
    if ((nullptr == qim) || (nullptr == params)) {
        return KELZO_INVALID_ARGUMENT;
    }
    // The handle is taken as pointing at a kelzort::Qim.
    const auto &model = *reinterpret_cast<const kelzort::Qim *>(qim);
    const auto &groups = model.network_groups();
    if (groups.size() > KELZO_MAX_NETWORK_GROUPS) {
        return KELZO_INVALID_ARGUMENT;
    }
    // Zeroing first makes every counter start at 0 and leaves unused entries empty.
    std::memset(params, 0, sizeof(*params));
    for (const auto &group : groups) {
        // The counter advances as each slot is claimed, so after the loop it equals the number of
        // groups.
        auto &entry = params->network_group_params[params->network_group_params_count++];
        const auto defaults = kelzort::sim::default_configure_params(group, stream_interface);
        if ((defaults.stream_params_by_name.size() > KELZO_MAX_STREAMS_COUNT) ||
            (group.networks.size() > KELZO_MAX_NETWORKS_IN_NETWORK_GROUP)) {
            std::memset(params, 0, sizeof(*params));
            return KELZO_INVALID_ARGUMENT;
        }
        kelzort::sim::copy_name(entry.name, group.name);
        entry.batch_size = defaults.batch_size;
        entry.power_mode = defaults.power_mode;
        entry.latency = defaults.latency;
        // Streams and networks in the model's order.
        for (const auto &network : group.networks) {
            // Within each network, stream entries are added with inputs before outputs; they
            // accumulate across the group's networks in order.
            for (const auto *streams : {&network.inputs, &network.outputs}) {
                for (const auto &stream : *streams) {
                    auto &stream_entry = entry.stream_params_by_name[entry.stream_params_by_name_count++];
                    kelzort::sim::copy_name(stream_entry.name, stream.name);
                    stream_entry.stream_params =
                        kelzort::sim::default_stream_params(stream_interface, stream.direction);
                }
            }
            auto &network_entry = entry.network_params_by_name[entry.network_params_by_name_count++];
            kelzort::sim::copy_name(network_entry.name, network.name);
            // Each network gets KELZO_DEFAULT_BATCH_SIZE whatever the group's defaults.batch_size
            // is.
            network_entry.network_params.batch_size = KELZO_DEFAULT_BATCH_SIZE;
        }
    }
    return KELZO_SUCCESS;
}
