/*
 * Runs a parsed run2 invocation. It copies the command-wide settings into each model's parameters,
 * checks them, and opens the virtual device. Each model then runs on its own thread for the
 * requested time while live statistics are shown. When runtime data is collected, the run repeats
 * once per batch size: the device's action lists are downloaded after each run and written to one
 * JSON file at the end. init_and_run_net_runners shares a start barrier with the runners, so
 * statistics and measurements start only once every runner is ready. StartedBatchRun takes down
 * whatever had started if that function returns early.
 */
#include "run2/run2_driver.hpp"

#include "run2/live_stats.hpp"
#include "run2/measurement_live_track.hpp"

#include "cli_common.hpp"
#include "device/download_action_list_command.hpp"
#include "run/run_params.hpp"

#include "common/check.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr std::chrono::milliseconds LIVE_STATS_INTERVAL(1000);
// The level passed to LiveStats::add for the run's timer track.
constexpr uint8_t TIMER_STATS_LEVEL = 0;
constexpr uint8_t MEASUREMENT_STATS_LEVEL = 2;
// The batch the device timestamps while the action lists are collected.
constexpr uint16_t RUNTIME_DATA_TIMESTAMP_BATCH = 2;
// The batch sizes swept when runtime data is collected with no batch size given (0), one run each.
const std::vector<uint16_t> RUNTIME_DATA_BATCH_SIZES{1, 2, 4, 8, 16};

// What a batch run started, taken down in order when it ends early: every runner is told to stop, and none
// is left waiting at the start barrier for a driver that will not arrive.
struct StartedBatchRun {
    // Shared with every runner; a runner that signals it ends the driver's timed wait before
    // time_to_run.
    EventPtr shutdown_event;
    std::shared_ptr<kelzort::Barrier> start_barrier;
    std::vector<std::shared_ptr<NetworkRunner>> runners;
    std::vector<StatusThreadPtr> threads;
    std::unique_ptr<LiveStats> live_stats;
    // Set only after the threads have been collected on the normal path; while it is false, the
    // destructor takes the run down.
    bool finished = false;

    // Signals the end of the run and stops every runner, so that one blocked in a wait of its own (a full_async
    // job that waits for room in the model's queue) ends at once instead of at its wait's timeout. A failed
    // shutdown is left to the runner, which shuts its model down again as it ends and reports it.
    void stop_runners()
    {
        // Null when the event itself failed to be created, which leaves the destructor to run with
        // nothing to signal.
        if (nullptr != shutdown_event) {
            (void)shutdown_event->signal();
        }
        for (auto &runner : runners) {
            (void)runner->stop();
        }
    }

    // Order matters. Runners are stopped first, then the barrier is terminated so none waits for
    // the driver. Threads are released before the statistics object, which their functions
    // reference.
    ~StartedBatchRun()
    {
        if (finished) {
            return;
        }
        stop_runners();
        if (nullptr != start_barrier) {
            start_barrier->terminate();
        }
        threads.clear();
        live_stats.reset();
    }
};

using MeasurementTracks = std::vector<std::shared_ptr<MeasurementLiveTrack>>;

// Adds one track per physical device when power, current or temperature is requested. Every device
// must support each requested kind, otherwise this fails before the statistics start.
kelzo_status add_measurement_tracks(const Run2Params &params, kelzort::VDevice &vdevice, LiveStats &live_stats,
                                    MeasurementTracks &tracks)
{
    if (!params.measure_power && !params.measure_current && !params.measure_temp) {
        return KELZO_SUCCESS;
    }
    TRY(devices, vdevice.get_physical_devices());
    for (auto &device_ref : devices) {
        auto &device = device_ref.get();
        TRY(capabilities, device.get_capabilities(), "Failed getting device capabilities");
        CHECK(!params.measure_power || capabilities.power_measurement, KELZO_INVALID_OPERATION,
              "Power measurement not supported. Disable the power-measure option");
        CHECK(!params.measure_current || capabilities.current_measurement, KELZO_INVALID_OPERATION,
              "Current measurement not supported. Disable the current-measure option");
        CHECK(!params.measure_temp || capabilities.temperature_measurement, KELZO_INVALID_OPERATION,
              "Temperature measurement not supported. Disable the temp-measure option");
        TRY(track, MeasurementLiveTrack::create_shared(device, params.measure_power, params.measure_current,
                                                       params.measure_temp));
        live_stats.add(track, MEASUREMENT_STATS_LEVEL);
        tracks.emplace_back(std::move(track));
    }
    return KELZO_SUCCESS;
}

// A measurement that was asked for and whose readings failed fails the run, once its results are shown.
kelzo_status measurements_status(const MeasurementTracks &tracks)
{
    // The first track that failed decides the result; later tracks are not consulted.
    for (const auto &track : tracks) {
        const auto status = track->measurement_status();
        if (KELZO_SUCCESS != status) {
            return status;
        }
    }
    return KELZO_SUCCESS;
}

} // namespace

kelzo_status Run2Driver::execute(Run2Params &params)
{
    // Mode, latency flags and scheduling algorithm are command-wide. Each model's params take them
    // here, before any check or runner reads them.
    for (auto &net_params : params.network_params) {
        net_params.mode = params.mode;
        net_params.measure_hw_latency = params.measure_hw_latency;
        net_params.measure_overall_latency = params.measure_overall_latency;
        net_params.scheduling_algorithm = static_cast<uint32_t>(params.scheduling_algorithm);
    }

    CHECK(!params.network_params.empty(), KELZO_INVALID_OPERATION, "Nothing to run");
    // Latency measurement is allowed with exactly one model.
    if (params.measure_hw_latency || params.measure_overall_latency) {
        CHECK(1 == params.network_params.size(), KELZO_INVALID_OPERATION,
              "When latency measurement is enabled, only one model is allowed");
        spdlog::warn("Measuring latency; frames are sent one at a time and FPS will not be measured");
    }
    // The warning appears only for a single model scheduled round_robin; with none it stays
    // silent.
    if ((1 == params.network_params.size()) &&
        (KELZO_SCHEDULING_ALGORITHM_ROUND_ROBIN == params.network_params[0].scheduling_algorithm)) {
        spdlog::warn("\"kelzortcli run2\" is not optimized for single model usage. It is recommended to use "
                     "\"kelzortcli run\" command for a single model");
    }

    TRY(vdevice, create_vdevice(params));

    const auto &first_network = params.network_params[0];
    // Usually a single pass at the first model's batch size. Collecting with batch 0 instead
    // sweeps 1, 2, 4, 8 and 16, making five passes.
    std::vector<uint16_t> batch_sizes{first_network.batch_size};
    if (params.collect_runtime_data && (0 == first_network.batch_size)) {
        batch_sizes = RUNTIME_DATA_BATCH_SIZES;
    }

    nlohmann::ordered_json runtime_data;
    std::string runtime_data_output_path;
    uint32_t run_index = 0;
    // The JSON document is started once, before any pass; each pass then adds to it.
    if (params.collect_runtime_data) {
        TRY(device, get_single_physical_device(*vdevice));
        TRY(document, DownloadActionListCommand::init_json_object(device.get(), first_network.qim_path));
        runtime_data = std::move(document);
        runtime_data_output_path = format_runtime_data_output_path(
            params.runtime_data_output_path, first_network.qim_path, RUNTIME_DATA_QIM_PLACEHOLDER, QIM_SUFFIX);
    }

    for (const auto batch_size : batch_sizes) {
        if (params.collect_runtime_data) {
            for (auto &net_params : params.network_params) {
                // Each sweep step overwrites the model's batch size before its runners are built.
                net_params.batch_size = batch_size;
            }
            TRY(device, get_single_physical_device(*vdevice));
            // Set again before every pass, ahead of the runners being created.
            CHECK_SUCCESS(DownloadActionListCommand::set_timestamp_batch(device.get(), RUNTIME_DATA_TIMESTAMP_BATCH));
        }

        TRY(runners, init_and_run_net_runners(params, *vdevice));

        if (params.collect_runtime_data) {
            TRY(device, get_single_physical_device(*vdevice));
            // Index 0 is the only runner, since collection allows a single model.
            CHECK_SUCCESS(DownloadActionListCommand::execute(device.get(), runners[0]->get_configured_network_group(),
                                                             batch_size, runtime_data,
                                                             runners[0]->get_last_measured_fps(), run_index));
            // Numbers the passes in the document: 0 for the first batch size, 1 for the next, and
            // so on.
            run_index++;
        }
    }

    if (params.collect_runtime_data) {
        // Written once after every pass; a failed pass returns earlier and writes no file.
        CHECK_SUCCESS(DownloadActionListCommand::write_to_json(runtime_data, runtime_data_output_path));
    }
    return KELZO_SUCCESS;
}

kelzort::Expected<std::unique_ptr<kelzort::VDevice>> Run2Driver::create_vdevice(const Run2Params &params)
{
    std::vector<kelzo_device_id_t> device_ids;
    for (const auto &id : params.device_ids) {
        kelzo_device_id_t device_id{};
        // Longer ids are cut, so the record always ends in NUL.
        std::strncpy(device_id.id, id.c_str(), sizeof(device_id.id) - 1);
        device_ids.push_back(device_id);
    }

    kelzo_vdevice_params_t vdevice_params{};
    CHECK_SUCCESS(kelzo_init_vdevice_params(&vdevice_params));
    // Given ids take precedence; --device-count applies only when none were given.
    if (!device_ids.empty()) {
        vdevice_params.device_ids = device_ids.data();
        vdevice_params.device_count = static_cast<uint32_t>(device_ids.size());
    } else {
        vdevice_params.device_count = params.device_count;
    }

    // Collection needs one model, one device, no multi-process service, no latency measurement,
    // and a raw synchronous or asynchronous mode.
    if (params.collect_runtime_data) {
        CHECK(1 == params.network_params.size(), KELZO_INVALID_OPERATION,
              "Only one model is allowed when collecting runtime data");
        CHECK(!params.multi_process_service, KELZO_INVALID_OPERATION,
              "Collecting runtime data is not supported with multi process service");
        CHECK(1 == params.device_count, KELZO_INVALID_OPERATION,
              "Collecting runtime data is not supported with multi device");
        CHECK(!params.measure_hw_latency && !params.measure_overall_latency, KELZO_INVALID_OPERATION,
              "Latency measurement is not allowed when collecting runtime data");
        CHECK((InferenceMode::RAW_SYNC == params.mode) || (InferenceMode::RAW_ASYNC == params.mode),
              KELZO_INVALID_OPERATION,
              "'measure-fw-actions' is only supported with '--mode=raw_sync' or '--mode=raw_async'. "
              "Received mode: '{}'",
              inference_mode_name(params.mode));
    }

    // Already resolved during parsing to round_robin or none.
    vdevice_params.scheduling_algorithm = static_cast<kelzo_scheduling_algorithm_e>(params.scheduling_algorithm);
    // Points into params, which the caller keeps alive for the whole create() call.
    vdevice_params.group_id = params.group_id.c_str();
    vdevice_params.multi_process_service = params.multi_process_service;
    return kelzort::VDevice::create(vdevice_params);
}

kelzort::Expected<std::reference_wrapper<kelzort::Device>> Run2Driver::get_single_physical_device(
    kelzort::VDevice &vdevice)
{
    TRY(devices, vdevice.get_physical_devices());
    // Runtime-data operations target exactly one physical device.
    CHECK(1 == devices.size(), KELZO_INVALID_OPERATION, "Operation not allowed for multi-device");
    return std::reference_wrapper<kelzort::Device>(devices[0]);
}

kelzort::Expected<std::vector<std::shared_ptr<NetworkRunner>>> Run2Driver::init_and_run_net_runners(
    const Run2Params &params, kelzort::VDevice &vdevice)
{
    // Declared first, so any early return below runs its destructor and takes down what was
    // started.
    StartedBatchRun batch_run;
    TRY(shutdown_event, kelzort::Event::create_shared(kelzort::Event::State::not_signalled));
    batch_run.shutdown_event = shutdown_event;

    std::vector<std::shared_ptr<NetworkRunner>> runners;
    for (const auto &net_params : params.network_params) {
        // Every runner is created before any thread starts, so a failure here leaves no thread
        // running.
        TRY(runner, NetworkRunner::create_shared(vdevice, net_params));
        runners.emplace_back(std::move(runner));
    }

    // Widened before multiplying: 5 seconds becomes 5000 ms.
    const auto time_to_run = std::chrono::milliseconds(static_cast<int64_t>(params.time_to_run) * 1000);
    TRY(live_stats, LiveStats::create(LIVE_STATS_INTERVAL));
    live_stats->add(std::make_shared<TimerLiveTrack>(time_to_run), TIMER_STATS_LEVEL);
    batch_run.live_stats = std::move(live_stats);
    auto &stats = *batch_run.live_stats;

    // One slot per runner plus the driver: three models need four arrivals.
    batch_run.start_barrier = std::make_shared<kelzort::Barrier>(runners.size() + 1);
    auto &start_barrier = *batch_run.start_barrier;
    batch_run.runners = runners;
    for (auto &runner : runners) {
        // stats and start_barrier are captured by reference; they live in batch_run, which is torn
        // down only after the threads are released.
        CHECK_SUCCESS(start_thread(batch_run.threads, "NG_INFER", [runner, shutdown_event, &stats, &start_barrier]() {
            return runner->run(shutdown_event, stats, start_barrier);
        }));
    }

    // Every runner has activated what it must and registered its track once this returns.
    start_barrier.arrive_and_wait();

    // Added after the barrier and before start, so measurement begins together with the run's
    // timing.
    MeasurementTracks measurement_tracks;
    CHECK_SUCCESS(add_measurement_tracks(params, vdevice, stats, measurement_tracks));
    CHECK_SUCCESS(stats.start());

    // A timeout is the normal end of the run; any other result means the wait ended early.
    const auto wait_status = shutdown_event->wait(time_to_run);
    if (KELZO_TIMEOUT != wait_status) {
        KELZORT_LOG_ERROR_AT("Encountered error during inference. See log for more information.");
    }

    kelzo_status stats_file_status = KELZO_SUCCESS;
    if (!params.stats_json_path.empty()) {
        // The status is kept rather than returned, so a failed dump still lets the runners be
        // stopped and joined.
        stats_file_status = stats.dump_stats(params.stats_json_path, inference_mode_name(params.mode));
    }

    // The object itself stays until the runners are joined: a late runner may still register with it.
    stats.finish();
    // Statistics are finished before the runners stop, so the figures end at the requested time.
    batch_run.stop_runners();
    kelzo_status run_status = KELZO_SUCCESS;
    for (auto &thread : batch_run.threads) {
        const auto status = thread->get();
        // Stream aborts are expected as runners stop and are not logged.
        if ((KELZO_SUCCESS != status) && (KELZO_STREAM_ABORT != status)) {
            KELZORT_LOG_ERROR_AT("Thread failed with status {}", status);
        }
        // The first status that NetworkRunner::is_quiet_status does not accept becomes the run's
        // status.
        if ((KELZO_SUCCESS == run_status) && !NetworkRunner::is_quiet_status(status)) {
            run_status = status;
        }
    }
    batch_run.threads.clear();
    // Everything has been joined, so the destructor has nothing left to undo.
    batch_run.finished = true;

    // A failed run still lets the display close and the statistics file be written; the command then ends with
    // the run's own failure, else a failed measurement's, else the file's.
    if (KELZO_SUCCESS == run_status) {
        run_status = measurements_status(measurement_tracks);
    }
    if (KELZO_SUCCESS == run_status) {
        run_status = stats_file_status;
    }
    if (KELZO_SUCCESS != run_status) {
        return run_status;
    }

    TRY(fps_per_network, stats.get_last_measured_fps_per_network_group());
    // Rates are paired with runners by index, up to the shorter of the two lists.
    for (size_t i = 0; (i < fps_per_network.size()) && (i < runners.size()); i++) {
        runners[i]->set_last_measured_fps(fps_per_network[i]);
    }
    return runners;
}
