// Building a runner: the model configured on the virtual device with its edges, batch, latency and scheduler
// settings, and the runner's latency meter and latency barrier.
#include "run2/network_runner.hpp"

#include "common/check.hpp"

#include "kelzort/defaults.hpp"

#include <algorithm>
#include <new>

namespace {

// Capacity handed to the overall latency meter.
constexpr size_t OVERALL_LATENCY_METER_CAPACITY = 512;
// The one output name the infer-model runner's latency meter is built with.
const char *INFER_MODEL_LATENCY_OUTPUT = "INFERENCE";

// Linear search; works for any container of strings, whether a set or a vector.
template <typename Names>
bool contains_name(const Names &names, const std::string &name)
{
    return names.end() != std::find(names.begin(), names.end(), name);
}

// Every record must name one of the edges.
template <typename Record, typename Names>
kelzo_status check_edge_names(const std::vector<Record> &records, const Names &inputs, const Names &outputs)
{
    // A single unknown name fails the whole build with KELZO_INVALID_ARGUMENT.
    for (const auto &record : records) {
        CHECK(contains_name(inputs, record.name) || contains_name(outputs, record.name), KELZO_INVALID_ARGUMENT,
              "The model doesnt have an edge with the given name '{}'", record.name);
    }
    return KELZO_SUCCESS;
}

// Keeps the model's edge order, unlike the sets the runners return.
template <typename VStreamInfos>
std::vector<std::string> vstream_names(const VStreamInfos &infos)
{
    std::vector<std::string> names;
    for (const auto &info : infos) {
        names.emplace_back(info.name);
    }
    return names;
}

// A latency flag needs a model of one input: its frames are paired with the outputs' round by round.
kelzo_status set_up_latency(NetworkRunner &runner, const NetworkRunnerParams &params,
                            const std::set<std::string> &latency_output_names, size_t barrier_parties)
{
    // Without either latency flag the runner gets neither a meter nor a barrier, and the edges run
    // unsynchronised.
    if (!params.measure_overall_latency && !params.measure_hw_latency) {
        return KELZO_SUCCESS;
    }
    CHECK(1 == runner.get_input_names().size(), KELZO_INVALID_OPERATION,
          "Latency measurement over multiple inputs network is not supported");
    // Only overall latency needs the meter; hardware latency alone still gets the barrier.
    if (params.measure_overall_latency) {
        std::shared_ptr<kelzort::LatencyMeter> overall_latency_meter(
            new (std::nothrow) kelzort::LatencyMeter(latency_output_names, OVERALL_LATENCY_METER_CAPACITY));
        CHECK_NOT_NULL(overall_latency_meter, KELZO_OUT_OF_HOST_MEMORY);
        runner.set_overall_latency_meter(overall_latency_meter);
    }
    // One party per edge thread. Example: 1 input and 3 outputs give a barrier of 4.
    BarrierPtr latency_barrier(new (std::nothrow) kelzort::Barrier(barrier_parties));
    CHECK_NOT_NULL(latency_barrier, KELZO_OUT_OF_HOST_MEMORY);
    runner.set_latency_barrier(latency_barrier);
    return KELZO_SUCCESS;
}

} // namespace

kelzort::Expected<std::string> NetworkRunner::get_network_group_name(const NetworkRunnerParams &params,
                                                                     const kelzort::Qim &qim)
{
    // An explicit name is used as given, without checking it against the file.
    if (!params.network_group_name.empty()) {
        return std::string(params.network_group_name);
    }
    const auto names = qim.get_network_groups_names();
    CHECK(1 == names.size(), KELZO_INVALID_ARGUMENT, "QIM {} doesn't contain a single NetworkGroup. Pass --name",
          params.qim_path);
    return std::string(names[0]);
}

kelzort::Expected<std::shared_ptr<NetworkRunner>> NetworkRunner::create_shared(kelzort::VDevice &vdevice,
                                                                               const NetworkRunnerParams &params)
{
    // A local copy, so the batch size normalisation below does not change the caller's parameters.
    auto final_params = params;
    // FULL_ASYNC is built through the infer-model path and never reaches the configure call below.
    if (InferenceMode::FULL_ASYNC == final_params.mode) {
        TRY(runner, FullAsyncNetworkRunner::create_shared(vdevice, final_params));
        return std::static_pointer_cast<NetworkRunner>(runner);
    }

    TRY(qim, kelzort::Qim::create(final_params.qim_path));
    TRY(network_group_name, get_network_group_name(final_params, qim));

    TRY(configure_params, vdevice.create_configure_params(qim, network_group_name));
    // Configuration receives the batch size exactly as given, including 0. Only the runner's copy
    // is then raised from 0 to 1.
    configure_params.batch_size = final_params.batch_size;
    if (0 == final_params.batch_size) {
        final_params.batch_size = 1;
    }
    // The OR keeps any latency bits the defaults already set.
    if (final_params.measure_hw_latency) {
        configure_params.latency =
            static_cast<kelzo_latency_measurement_flags_t>(configure_params.latency | KELZO_LATENCY_MEASURE);
    }
    if ((InferenceMode::RAW_ASYNC == final_params.mode) ||
        (InferenceMode::RAW_ASYNC_SINGLE_THREAD == final_params.mode)) {
        // In the raw async modes each stream's flags are replaced by the async flag, not combined
        // with it.
        for (auto &stream_params : configure_params.stream_params_by_name) {
            stream_params.second.flags = KELZO_STREAM_FLAGS_ASYNC;
        }
    }
    TRY(cngs, vdevice.configure(qim, {{network_group_name, configure_params}}));
    // Only one group is requested, so the first configured one is taken.
    CHECK(!cngs.empty(), KELZO_INTERNAL_FAILURE, "No network group was configured");
    auto cng = cngs[0];

    // Threshold, timeout and priority apply only when a scheduler is chosen; any failure aborts
    // the build.
    if (KELZO_SCHEDULING_ALGORITHM_NONE != final_params.scheduling_algorithm) {
        CHECK_SUCCESS(cng->set_scheduler_threshold(final_params.scheduler_threshold, ""));
        CHECK_SUCCESS(cng->set_scheduler_timeout(std::chrono::milliseconds(final_params.scheduler_timeout), ""));
        CHECK_SUCCESS(cng->set_scheduler_priority(final_params.scheduler_priority, ""));
    }

    std::shared_ptr<NetworkRunner> net_runner;
    std::set<std::string> output_names;
    switch (final_params.mode) {
    case InferenceMode::FULL_SYNC: {
        std::map<std::string, kelzo_vstream_params_t> vstreams_params;
        for (const auto &edge : final_params.vstream_params) {
            vstreams_params.emplace(edge.name, edge.params); // the first record of a name wins
        }
        TRY(vstreams, create_vstreams(*cng, vstreams_params));
        net_runner.reset(new (std::nothrow) FullSyncNetworkRunner(
            final_params, network_group_name, vdevice, std::move(vstreams.first), std::move(vstreams.second), cng));
        CHECK_NOT_NULL(net_runner, KELZO_OUT_OF_HOST_MEMORY);
        break;
    }
    case InferenceMode::RAW_SYNC:
    case InferenceMode::RAW_ASYNC:
    // Unlike FULL_SYNC, the names are checked after the runner exists, because they are read back
    // through its get_input_names and get_output_names.
    case InferenceMode::RAW_ASYNC_SINGLE_THREAD: {
        auto input_streams = cng->get_input_streams();
        CHECK(!input_streams.empty(), KELZO_INTERNAL_FAILURE);
        auto output_streams = cng->get_output_streams();
        CHECK(!output_streams.empty(), KELZO_INTERNAL_FAILURE);
        net_runner.reset(new (std::nothrow) RawNetworkRunner(final_params, network_group_name, vdevice,
                                                             std::move(input_streams), std::move(output_streams), cng));
        CHECK_NOT_NULL(net_runner, KELZO_OUT_OF_HOST_MEMORY);
        CHECK_SUCCESS(check_edge_names(final_params.stream_params, net_runner->get_input_names(),
                                       net_runner->get_output_names()));
        break;
    }
    // FULL_ASYNC has already returned above, so any mode reaching here is one this builder does
    // not handle.
    default:
        return KELZO_INTERNAL_FAILURE;
    }

    const auto input_names = net_runner->get_input_names();
    const auto outputs = net_runner->get_output_names();
    // Every output is latency-tracked, and the barrier has one party per edge thread.
    CHECK_SUCCESS(set_up_latency(*net_runner, final_params, outputs, input_names.size() + outputs.size()));
    return net_runner;
}

// Unknown names are rejected first; then each edge receives its own parameters, or the library
// defaults when it has none.
kelzort::Expected<NetworkRunner::VStreamsPair> NetworkRunner::create_vstreams(
    kelzort::ConfiguredNetworkGroup &cng, const std::map<std::string, kelzo_vstream_params_t> &params)
{
    TRY(input_infos, cng.get_input_vstream_infos(""));
    TRY(output_infos, cng.get_output_vstream_infos(""));
    const auto inputs = vstream_names(input_infos);
    const auto outputs = vstream_names(output_infos);
    for (const auto &entry : params) {
        CHECK(contains_name(inputs, entry.first) || contains_name(outputs, entry.first), KELZO_INVALID_ARGUMENT,
              "The model doesnt have an edge with the given name '{}'", entry.first);
    }

    auto params_of = [&params](const std::vector<std::string> &names) {
        std::map<std::string, kelzo_vstream_params_t> result;
        for (const auto &name : names) {
            const auto found = params.find(name);
            result.emplace(name,
                           (params.end() == found) ? kelzort::KelzoRTDefaults::get_vstreams_params() : found->second);
        }
        return result;
    };
    TRY(input_vstreams, kelzort::VStreamsBuilder::create_input_vstreams(cng, params_of(inputs)));
    TRY(output_vstreams, kelzort::VStreamsBuilder::create_output_vstreams(cng, params_of(outputs)));
    return VStreamsPair(std::move(input_vstreams), std::move(output_vstreams));
}

kelzort::Expected<std::shared_ptr<FullAsyncNetworkRunner>> FullAsyncNetworkRunner::create_shared(
    kelzort::VDevice &vdevice, NetworkRunnerParams params)
{
    // The model file is parsed only to find the group name when none is given.
    std::string network_group_name = params.network_group_name;
    if (network_group_name.empty()) {
        TRY(qim, kelzort::Qim::create(params.qim_path));
        TRY(name, get_network_group_name(params, qim));
        network_group_name = name;
    }

    TRY(infer_model, vdevice.create_infer_model(params.qim_path, network_group_name));
    CHECK_SUCCESS(
        check_edge_names(params.vstream_params, infer_model->get_input_names(), infer_model->get_output_names()));

    // The same batch pattern as the other builder: the model receives the raw value, and the
    // runner's copy has 0 raised to 1.
    infer_model->set_batch_size(params.batch_size);
    if (0 == params.batch_size) {
        params.batch_size = 1;
    }
    if (params.measure_hw_latency) {
        infer_model->set_hw_latency_measurement_flags(KELZO_LATENCY_MEASURE);
    }

    // Each edge takes its user buffer order and type from its parameter record, looked up by name.
    for (const auto &name : infer_model->get_input_names()) {
        const auto edge = find_vstream_edge_params(params.vstream_params, name);
        TRY(input, infer_model->input(name));
        input.set_format_order(edge.params.user_buffer_format.order);
        input.set_format_type(edge.params.user_buffer_format.type);
    }
    for (const auto &name : infer_model->get_output_names()) {
        const auto edge = find_vstream_edge_params(params.vstream_params, name);
        TRY(output, infer_model->output(name));
        output.set_format_order(edge.params.user_buffer_format.order);
        output.set_format_type(edge.params.user_buffer_format.type);
    }

    // The configured model is moved onto the heap, so the runner and its activation guard can
    // share it.
    TRY(configured_infer_model, infer_model->configure());
    std::shared_ptr<kelzort::ConfiguredInferModel> configured_infer_model_ptr(
        new (std::nothrow) kelzort::ConfiguredInferModel(std::move(configured_infer_model)));
    CHECK_NOT_NULL(configured_infer_model_ptr, KELZO_OUT_OF_HOST_MEMORY);

    std::shared_ptr<FullAsyncNetworkRunner> res(new (std::nothrow) FullAsyncNetworkRunner(
        params, network_group_name, vdevice, infer_model, configured_infer_model_ptr));
    CHECK_NOT_NULL(res, KELZO_OUT_OF_HOST_MEMORY);

    // The only latency output is INFERENCE, and the barrier has a single party, matching the one
    // loop thread that FULL_ASYNC runs on.
    CHECK_SUCCESS(set_up_latency(*res, params, {INFER_MODEL_LATENCY_OUTPUT}, 1));
    return res;
}
