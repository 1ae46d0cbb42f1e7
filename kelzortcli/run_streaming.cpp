/*
 * Runs inference over configured network groups on raw streams or on virtual streams, as the
 * params' mode selects. Both paths build, for each group, its input streams, output streams and
 * output buffers, kept in vectors aligned with the groups, then pass everything to run_streaming.
 * The virtual path owns its streams through shared holders and passes run_streaming only
 * per-network lists of references into them, so the holders must outlive those lists. It may also
 * write a dot graph of the pipeline.
 */
#include "run_streaming.hpp"

#include "graph_printer.hpp"

using run_streaming_detail::run_streaming;

namespace {

kelzort::Expected<InferResult> run_raw_streams(const ConfiguredNetworkGroups &network_groups,
                                               const InputDataset &input_buffers, const RunCommandParams &params)
{
    std::vector<StreamsByNetwork<kelzort::InputStream>> input_sets;
    std::vector<StreamsByNetwork<kelzort::OutputStream>> output_sets;
    std::vector<BufferMap> output_buffers;
    // Entry i of every vector belongs to group i; the first group that fails ends the call with
    // its status.
    for (const auto &group : network_groups) {
        TRY(inputs, create_input_streams(*group));
        TRY(outputs, create_output_streams(*group));
        TRY(buffers, create_output_buffers(outputs));
        input_sets.push_back(std::move(inputs));
        output_sets.push_back(std::move(outputs));
        output_buffers.push_back(std::move(buffers));
    }
    return run_streaming(network_groups, input_buffers, output_buffers, params, input_sets, output_sets);
}

template <typename VStreamType>
StreamsByNetwork<VStreamType> references_to(VStreamsByNetwork<VStreamType> &holder)
{
    StreamsByNetwork<VStreamType> result;
    for (auto &network : holder) {
        auto &list = result[network.first];
        for (auto &vstream : network.second) {
            list.emplace_back(vstream);
        }
    }
    return result;
}

kelzort::Expected<InferResult> run_virtual_streams(const ConfiguredNetworkGroups &network_groups,
                                                   const InputDataset &input_buffers, const RunCommandParams &params)
{
    std::vector<std::shared_ptr<VStreamsByNetwork<kelzort::InputVStream>>> input_holders;
    std::vector<std::shared_ptr<VStreamsByNetwork<kelzort::OutputVStream>>> output_holders;
    std::vector<StreamsByNetwork<kelzort::InputVStream>> input_sets;
    std::vector<StreamsByNetwork<kelzort::OutputVStream>> output_sets;
    std::vector<BufferMap> output_buffers;
    for (const auto &group : network_groups) {
        TRY(inputs, create_input_vstreams(*group, params));
        // The vstreams live in a heap holder so the references taken below stay valid; a failed
        // allocation gives out-of-host-memory.
        auto in_vstreams_ptr = std::shared_ptr<VStreamsByNetwork<kelzort::InputVStream>>(
            new (std::nothrow) VStreamsByNetwork<kelzort::InputVStream>(std::move(inputs)));
        CHECK_NOT_NULL(in_vstreams_ptr, KELZO_OUT_OF_HOST_MEMORY);
        TRY(outputs, create_output_vstreams(*group, params));
        auto out_vstreams_ptr = std::shared_ptr<VStreamsByNetwork<kelzort::OutputVStream>>(
            new (std::nothrow) VStreamsByNetwork<kelzort::OutputVStream>(std::move(outputs)));
        CHECK_NOT_NULL(out_vstreams_ptr, KELZO_OUT_OF_HOST_MEMORY);
        input_sets.push_back(references_to(*in_vstreams_ptr));
        output_sets.push_back(references_to(*out_vstreams_ptr));
        input_holders.push_back(std::move(in_vstreams_ptr));
        output_holders.push_back(std::move(out_vstreams_ptr));
        // The buffers are sized from the reference lists just pushed, so back() is this group's
        // set.
        TRY(buffers, create_output_buffers(output_sets.back()));
        output_buffers.push_back(std::move(buffers));
    }
    auto result = run_streaming(network_groups, input_buffers, output_buffers, params, input_sets, output_sets);
    // The graph is drawn whether the run succeeded or not; its failure takes the run's place.
    if (!params.dot_output.empty()) {
        const auto status = kelzort::GraphPrinter::PipelineGraph::write_dot_file(
            input_sets, output_sets, params.qim_path, params.dot_output, params.pipeline_stats_requested());
        CHECK_SUCCESS(status);
    }
    // Every virtual stream of the run goes before the result is looked at.
    input_sets.clear();
    output_sets.clear();
    input_holders.clear();
    output_holders.clear();
    CHECK_EXPECTED(result);
    return result;
}

} // namespace

kelzort::Expected<InferResult> run_inference(const ConfiguredNetworkGroups &network_groups,
                                             const InputDataset &input_buffers, const RunCommandParams &params)
{
    switch (params.mode) {
    case InferMode::hw_only:
        return run_raw_streams(network_groups, input_buffers, params);
    case InferMode::streaming:
        return run_virtual_streams(network_groups, input_buffers, params);
    // Any other mode gives invalid-operation.
    default:
        return KELZO_INVALID_OPERATION;
    }
}
