// Creating virtual streams over a configured group's raw streams.
#include "model/model_infos.hpp"
#include "vstream_impl.hpp"

namespace kelzort {

namespace {
// Only the simulator's own group type is accepted; any other ConfiguredNetworkGroup gives
// KELZO_INVALID_ARGUMENT. The shared_ptr comes from shared_from_this, so the group must already be
// owned by a shared_ptr.
Expected<std::shared_ptr<sim::SimConfiguredNetworkGroup>> sim_group(ConfiguredNetworkGroup &net_group)
{
    auto *group = dynamic_cast<sim::SimConfiguredNetworkGroup *>(&net_group);
    if (nullptr == group) {
        return KELZO_INVALID_ARGUMENT;
    }
    return group->shared_from_this();
}

// The one raw stream behind a virtual stream; 61 for an unknown name, 60 when several streams feed it.
Expected<const model::Stream *> backing_stream(const model::NetworkGroup &group, const std::string &vstream_name,
                                               bool inputs)
{
    // Every network is searched, not just up to the first hit, so a name used by two streams is
    // caught: for example, two networks that each have an output whose vstream is "out" give two
    // pointers here and KELZO_NOT_SUPPORTED.
    std::vector<const model::Stream *> found;
    for (const auto &network : group.networks) {
        for (const auto &stream : inputs ? network.inputs : network.outputs) {
            if (stream.vstream.name == vstream_name) {
                found.push_back(&stream);
            }
        }
    }
    if (found.empty()) {
        return KELZO_NOT_FOUND;
    }
    if (1 != found.size()) {
        return KELZO_NOT_SUPPORTED;
    }
    return found.front();
}

// The owning network is found by pointer identity, so `stream` must point into this same `group`,
// not into a copy of it. When nothing matches, the first network is returned.
const model::Network &network_of(const model::NetworkGroup &group, const model::Stream *stream)
{
    for (const auto &network : group.networks) {
        for (const auto *streams : {&network.inputs, &network.outputs}) {
            for (const auto &candidate : *streams) {
                if (&candidate == stream) {
                    return network;
                }
            }
        }
    }
    return group.networks.front();
}

// Fills what input and output virtual streams share. When the converter cannot be created, its
// status is returned and the half-filled impl is left for the caller to drop.
template <typename Impl>
kelzo_status fill_common(Impl &impl, const std::shared_ptr<sim::SimConfiguredNetworkGroup> &group,
                         const model::Stream &stream, const kelzo_vstream_params_t &params, bool inputs)
{
    const auto &network = network_of(group->description(), &stream);
    impl.group = group;
    impl.info = sim::make_vstream_info(stream, network.name);
    impl.params = params;
    impl.name = stream.vstream.name;
    impl.network_name = network.name;
    // The transform is a copy into the user's buffer format. The converter is given &impl.info,
    // which is filled above, so that assignment has to come before this call.
    kelzo_transform_params_t transform{};
    transform.transform_mode = KELZO_STREAM_TRANSFORM_COPY;
    transform.user_buffer_format = params.user_buffer_format;
    auto converter = sim::FrameConverter::create(sim::make_stream_info(stream), transform, inputs, &impl.info);
    if (!converter) {
        return converter.status();
    }
    impl.converter = converter.release();
    // This buffer holds one frame in the device's layout, sized from the model's frame_size.
    impl.device_frame.resize(stream.frame_size);
    // pipeline_latency stays null unless latency measuring was asked for in vstream_stats_flags.
    if (0 != (params.vstream_stats_flags & KELZO_VSTREAM_STATS_MEASURE_LATENCY)) {
        impl.pipeline_latency = sim::RunningAccumulator::create("latency");
    }
    return KELZO_SUCCESS;
}

// One virtual stream for each entry of `params`; `finish` adds what only one direction has and wraps the result.
template <typename VStream, typename Impl, typename Finish>
Expected<std::vector<VStream>> build_vstreams(ConfiguredNetworkGroup &net_group,
                                              const std::map<std::string, kelzo_vstream_params_t> &params, bool inputs,
                                              Finish finish)
{
    // The result follows the key order of the std::map (sorted by vstream name), not the model's
    // order. The first failure returns at once, and the streams built so far are destroyed along
    // with the vector. Empty params give an empty vector.
    auto group = sim_group(net_group);
    if (!group) {
        return group.status();
    }
    std::vector<VStream> vstreams;
    for (const auto &entry : params) {
        auto stream = backing_stream((*group)->description(), entry.first, inputs);
        if (!stream) {
            return stream.status();
        }
        auto impl = std::make_unique<Impl>();
        const auto status = fill_common(*impl, *group, **stream, entry.second, inputs);
        if (KELZO_SUCCESS != status) {
            return status;
        }
        // Only pipeline_elements_stats_flags goes to `finish`; the rest of the params has already
        // been copied by fill_common.
        vstreams.push_back(finish(std::move(impl), **group, **stream, entry.second.pipeline_elements_stats_flags));
    }
    return vstreams;
}
} // namespace

Expected<std::vector<InputVStream>> VStreamsBuilder::create_input_vstreams(
    ConfiguredNetworkGroup &net_group, const std::map<std::string, kelzo_vstream_params_t> &inputs_params)
{
    return build_vstreams<InputVStream, sim::InputVStreamImpl>(
        net_group, inputs_params, true,
        [](std::unique_ptr<sim::InputVStreamImpl> impl, sim::SimConfiguredNetworkGroup &group,
           const model::Stream &stream, kelzo_pipeline_elem_stats_flags_t flags) {
            impl->stream = group.find_input(stream.name);
            // The conversion element is named after the virtual stream and the hardware element
            // after the raw stream. Only the hardware element gets true as its last argument.
            impl->pre_infer = sim::SimPipelineElement::create("PreInfer_" + impl->name, 1, 1, flags, false);
            impl->hw_write = sim::SimPipelineElement::create("HwWrite_" + stream.name, 1, 1, flags, true);
            // Port 0 of the conversion element feeds port 0 of the raw write, and `pipeline` lists
            // the elements in that same data order.
            sim::link(*impl->pre_infer, 0, *impl->hw_write, 0);
            impl->pipeline = {impl->pre_infer, impl->hw_write};
            return InputVStream(std::move(impl));
        });
}

Expected<std::vector<OutputVStream>> VStreamsBuilder::create_output_vstreams(
    ConfiguredNetworkGroup &net_group, const std::map<std::string, kelzo_vstream_params_t> &outputs_params)
{
    return build_vstreams<OutputVStream, sim::OutputVStreamImpl>(
        net_group, outputs_params, false,
        [](std::unique_ptr<sim::OutputVStreamImpl> impl, sim::SimConfiguredNetworkGroup &group,
           const model::Stream &stream, kelzo_pipeline_elem_stats_flags_t flags) {
            impl->stream = group.find_output(stream.name);
            // This mirrors the input side: the raw read comes first and feeds the conversion
            // element, and `pipeline` keeps that order.
            impl->hw_read = sim::SimPipelineElement::create("HwRead_" + stream.name, 1, 1, flags, true);
            impl->post_infer = sim::SimPipelineElement::create("PostInfer_" + impl->name, 1, 1, flags, false);
            sim::link(*impl->hw_read, 0, *impl->post_infer, 0);
            impl->pipeline = {impl->hw_read, impl->post_infer};
            return OutputVStream(std::move(impl));
        });
}

// Both directions get the default timeout and queue size, and network_name is passed through to
// the params. Inputs are built before outputs. If outputs fail, the inputs already built are
// destroyed on return, so the caller gets either both vectors or an error.
Expected<std::pair<std::vector<InputVStream>, std::vector<OutputVStream>>> VStreamsBuilder::create_vstreams(
    ConfiguredNetworkGroup &net_group, bool quantized, kelzo_format_type_t format_type, const std::string &network_name)
{
    auto input_params = net_group.make_input_vstream_params(quantized, format_type, KELZO_DEFAULT_VSTREAM_TIMEOUT_MS,
                                                            KELZO_DEFAULT_VSTREAM_QUEUE_SIZE, network_name);
    if (!input_params) {
        return input_params.status();
    }
    auto output_params = net_group.make_output_vstream_params(quantized, format_type, KELZO_DEFAULT_VSTREAM_TIMEOUT_MS,
                                                              KELZO_DEFAULT_VSTREAM_QUEUE_SIZE, network_name);
    if (!output_params) {
        return output_params.status();
    }
    auto inputs = create_input_vstreams(net_group, *input_params);
    if (!inputs) {
        return inputs.status();
    }
    auto outputs = create_output_vstreams(net_group, *output_params);
    if (!outputs) {
        return outputs.status();
    }
    return std::make_pair(inputs.release(), outputs.release());
}

} // namespace kelzort
