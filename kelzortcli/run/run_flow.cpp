/*
 * Drives the run command from parsed settings to printed results. It first picks a single physical
 * device or a virtual device and opens the model file. It then fills the library's default
 * configure parameters with the command-line batch, power and latency settings, configures the
 * device, activates it and runs. Runtime data is written per device after the run. A directory
 * path runs each file that ends with QIM_SUFFIX in turn, and all of them print through one
 * InferStatsPrinter that is closed at the end. Statuses are merged in a fixed priority: the run's
 * own failure, then the runtime-data write, then printing, then closing the printer.
 */
#include "run/run_flow.hpp"

#include "cli_common.hpp"
#include "device/download_action_list_command.hpp"
#include "device_params.hpp"
#include "run/infer_stats_printer.hpp"
#include "run/run_activation.hpp"

#include "common/check.hpp"
#include "common/os/filesystem.hpp"
#include "kelzort/kelzort_common.hpp"
#include "kelzort/qim.hpp"
#include "kelzort/vdevice.hpp"

#include <initializer_list>
#include <iostream>
#include <memory>
#include <string>

namespace {

// Width in '*' characters of the separator printed before each file of a directory run.
const size_t BANNER_WIDTH = 80;

// Returns the earliest non-success status in list order, so callers list statuses by priority:
// {SUCCESS, X, Y} gives X, and an empty list gives success.
kelzo_status first_failure(std::initializer_list<kelzo_status> statuses)
{
    for (const auto status : statuses) {
        if (KELZO_SUCCESS != status) {
            return status;
        }
    }
    return KELZO_SUCCESS;
}

// The firmware records timestamps only up to the frames that were sent.
kelzo_status warn_when_batch_not_reached(const InferResult &result, const RunCommandParams &params)
{
    // The check applies only when a specific batch is measured and no frame count was given.
    if (!params.specific_batch_requested() || (0 != params.frames_count)) {
        return KELZO_SUCCESS;
    }
    // Only a failure to get the frame count makes this return an error; a small count just logs a
    // warning.
    TRY(frames, get_min_inferred_frames_count(result));
    if (frames < params.runtime_data.batch_to_measure) {
        spdlog::warn("Number of frames sent ({}) is smaller than --batch-to-measure ({}), hence timestamps will not "
                     "be updated in runtime data",
                     frames, params.runtime_data.batch_to_measure);
    }
    return KELZO_SUCCESS;
}

// Copies the C parameter record into the C++ form. The name-keyed arrays become maps, and emplace
// keeps the first entry when a name repeats.
kelzort::ConfigureNetworkParams to_configure_network_params(const kelzo_configure_network_group_params_t &params)
{
    kelzort::ConfigureNetworkParams result;
    result.batch_size = params.batch_size;
    result.power_mode = params.power_mode;
    result.latency = params.latency;
    for (size_t i = 0; i < params.stream_params_by_name_count; i++) {
        result.stream_params_by_name.emplace(params.stream_params_by_name[i].name,
                                             params.stream_params_by_name[i].stream_params);
    }
    for (size_t i = 0; i < params.network_params_by_name_count; i++) {
        result.network_params_by_name.emplace(params.network_params_by_name[i].name,
                                              params.network_params_by_name[i].network_params);
    }
    return result;
}

// Starts from the library's defaults for this model and stream interface, then applies the
// command-line values. Without --net-batch-size entries, every group's batch becomes --batch-size.
// With entries, only the named networks get a batch, and group batch sizes keep their defaults.
// The result is keyed by group name.
kelzort::Expected<kelzort::NetworkGroupsParamsMap> get_configure_params(const RunCommandParams &params,
                                                                        kelzort::Qim &qim,
                                                                        kelzo_stream_interface_t stream_interface)
{
    // The record is large; keep it off the stack.
    auto configure_params = std::make_unique<kelzo_configure_params_t>();
    *configure_params = {};
    // The Qim object is passed through the C handle type, and the call fills the record with
    // per-group defaults, including the group and network names matched below.
    CHECK_SUCCESS(
        kelzo_init_configure_params(reinterpret_cast<kelzo_qim>(&qim), stream_interface, configure_params.get()));
    const size_t groups_count = configure_params->network_group_params_count;
    auto *groups = configure_params->network_group_params;

    if (params.batch_per_network.empty()) {
        for (size_t i = 0; i < groups_count; i++) {
            groups[i].batch_size = params.batch_size;
        }
    } else {
        // Entries apply in order, so a repeated name ends with its last batch. The parsed value is
        // cast to 16 bits, so 70000 becomes 4464 and -1 becomes 65535.
        for (const auto &entry : params.batch_per_network) {
            const auto parsed = parse_net_batch_entry(entry);
            // A network lives in one group of the model: only a name that no group has is refused.
            bool found = false;
            for (size_t i = 0; i < groups_count; i++) {
                for (size_t j = 0; j < groups[i].network_params_by_name_count; j++) {
                    auto &network = groups[i].network_params_by_name[j];
                    // There is no break, so every matching network in every group takes the batch.
                    if (parsed.first == network.name) {
                        network.network_params.batch_size = static_cast<uint16_t>(parsed.second);
                        found = true;
                    }
                }
            }
            CHECK(found, KELZO_INVALID_ARGUMENT,
                  "Did not find any network named {}. Use 'parse-qim' option to see network names.", parsed.first);
        }
    }

    kelzort::NetworkGroupsParamsMap result;
    for (size_t i = 0; i < groups_count; i++) {
        // Power mode is written into the C record before conversion, so every group carries the
        // command-line value.
        groups[i].power_mode = params.power_mode;
        auto inserted = result.emplace(groups[i].name, to_configure_network_params(groups[i]));
        // A duplicate group name is not inserted, so only the first group of that name gets the
        // flag. The flag is OR-ed in to keep any latency flags the defaults set.
        if (inserted.second && params.measure_latency) {
            auto &latency = inserted.first->second.latency;
            latency = static_cast<kelzo_latency_measurement_flags_t>(latency | KELZO_LATENCY_MEASURE);
        }
    }
    return result;
}

// A virtual device is used when more than one device is asked for or no id is given. A single id
// uses a plain device only when it is an Ethernet device. For example, one id with device_count 2
// still gives a virtual device.
kelzort::Expected<bool> use_vdevice(const RunCommandParams &params)
{
    if ((params.vdevice_params.device_count > 1) || params.vdevice_params.device_ids.empty()) {
        return true;
    }
    const auto &device_id = params.vdevice_params.device_ids[0];
    // An id whose type cannot be read fails the whole run here, before anything is opened.
    TRY(device_type, kelzort::Device::get_device_type(device_id), "No device {}", device_id);
    return kelzort::Device::Type::ETH != device_type;
}

// The runtime data of this device is written even after a failed run. Its status goes to
// runtime_data_status rather than into the returned result.
kelzort::Expected<InferResult> run_command_qim_single_device(const RunCommandParams &params,
                                                             kelzo_status &runtime_data_status)
{
    TRY(devices, create_devices(params.vdevice_params.device_ids), "Failed creating device");
    // One id must yield exactly one device; any other count is an internal failure.
    CHECK(1 == devices.size(), KELZO_INTERNAL_FAILURE);
    auto &device = *devices[0];
    TRY(qim, kelzort::Qim::create(params.qim_path), "Failed reading qim file {}", params.qim_path);
    TRY(stream_interface, device.get_default_streams_interface(), "Failed to get default streams interface");
    TRY(configure_params, get_configure_params(params, qim, stream_interface));
    TRY(network_groups, device.configure(qim, configure_params), "Failed configure device from qim");
    // The timestamp batch is set on the device before activation, so it is in place for the whole
    // run.
    if (params.specific_batch_requested()) {
        CHECK_SUCCESS(DownloadActionListCommand::set_timestamp_batch(device, params.runtime_data.batch_to_measure));
    }
    // The result is kept in an Expected rather than returned at once, so the runtime data below is
    // still written after a failed run.
    auto result = activate_and_run_single_device(device, network_groups, params);
    if (result) {
        CHECK_SUCCESS(warn_when_batch_not_reached(*result, params));
    }
    if (params.runtime_data.collect_runtime_data) {
        // Written also after a failed run; its own failure is logged and reported apart from the result.
        const auto output_path = format_runtime_data_output_path(params.runtime_data.output_path, params.qim_path,
                                                                 RUNTIME_DATA_QIM_PLACEHOLDER, QIM_SUFFIX);
        runtime_data_status = DownloadActionListCommand::execute(device, output_path, network_groups, params.qim_path);
    }
    // A run failure is returned only now, after runtime_data_status already holds the download's
    // outcome.
    CHECK_EXPECTED(result);
    return result;
}

kelzort::Expected<InferResult> run_command_qim_vdevice(const RunCommandParams &params,
                                                       kelzo_status &runtime_data_status)
{
    TRY(qim, kelzort::Qim::create(params.qim_path), "Failed reading qim file {}", params.qim_path);
    // The round-robin scheduler is used when the model has more than one group or the
    // multi-process service is on. For example, a one-group model without the service gets no
    // scheduling.
    const bool scheduler_enabled = (qim.network_groups().size() > 1) || params.vdevice_params.multi_process_service;

    kelzo_vdevice_params_t vdevice_params{};
    CHECK_SUCCESS(kelzo_init_vdevice_params(&vdevice_params));
    // A count of 1 keeps the library's default count.
    if (1 != params.vdevice_params.device_count) {
        vdevice_params.device_count = params.vdevice_params.device_count;
    }
    std::vector<kelzo_device_id_t> device_ids;
    // Explicit ids override the count with the number of ids. vdevice_params points into
    // device_ids, so that vector must live until VDevice::create returns.
    if (!params.vdevice_params.device_ids.empty()) {
        TRY(id_texts, get_device_ids(params.vdevice_params.device_ids));
        TRY(ids, kelzort::KelzoRTCommon::to_device_ids_vector(id_texts));
        device_ids = std::move(ids);
        vdevice_params.device_ids = device_ids.data();
        vdevice_params.device_count = static_cast<uint32_t>(device_ids.size());
    }
    vdevice_params.scheduling_algorithm =
        scheduler_enabled ? KELZO_SCHEDULING_ALGORITHM_ROUND_ROBIN : KELZO_SCHEDULING_ALGORITHM_NONE;
    vdevice_params.group_id = params.vdevice_params.group_id.c_str();
    vdevice_params.multi_process_service = params.vdevice_params.multi_process_service;

    TRY(vdevice, kelzort::VDevice::create(vdevice_params), "Failed creating vdevice");
    std::vector<std::reference_wrapper<kelzort::Device>> physical_devices;
    // With the multi-process service no physical devices are fetched. The capability checks,
    // timestamp setup and runtime-data writes below then do nothing.
    if (!params.vdevice_params.multi_process_service) {
        TRY(devices, vdevice->get_physical_devices());
        physical_devices = std::move(devices);
    }
    TRY(stream_interface, vdevice->get_default_streams_interface(), "Failed to get default streams interface");
    TRY(configure_params, get_configure_params(params, qim, stream_interface), "Failed getting configure params");
    TRY(network_groups, vdevice->configure(qim, configure_params), "Failed configure vdevice from qim");

    // Every device is checked before inference, so a measurement that any device lacks stops the
    // run early. Power needs support only when ENABLED, not in AUTO.
    for (auto &device : physical_devices) {
        TRY(capabilities, device.get().get_capabilities(), "Failed getting device capabilities");
        CHECK(capabilities.power_measurement || (MeasurePowerMode::ENABLED != params.power_options.measure_power),
              KELZO_INVALID_OPERATION, "Power measurement not supported. Disable the power-measure option");
        CHECK(capabilities.current_measurement || !params.power_options.measure_current, KELZO_INVALID_OPERATION,
              "Current measurement not supported. Disable the current-measure option");
        CHECK(capabilities.temperature_measurement || !params.measure_temp, KELZO_INVALID_OPERATION,
              "Temperature measurement not supported. Disable the temp-measure option");
        if (params.specific_batch_requested()) {
            CHECK_SUCCESS(DownloadActionListCommand::set_timestamp_batch(device, params.runtime_data.batch_to_measure));
        }
    }

    // Unlike the single-device path, a failed run returns here, so no runtime data is written for
    // it.
    auto result = activate_and_run_vdevice(physical_devices, scheduler_enabled, network_groups, params);
    CHECK_EXPECTED(result, "Error while running inference");

    for (auto &device : physical_devices) {
        CHECK_SUCCESS(warn_when_batch_not_reached(*result, params));
        // With one device the template is used as given. With several, device D and template
        // out/runtime_data_<qim>.json give out/D_runtime_data_<stem>.json, where stem is the model
        // file name without QIM_SUFFIX.
        if (params.runtime_data.collect_runtime_data) {
            // Several devices: each file name gets the device id as a prefix, in the same directory.
            const auto output_template =
                (1 == physical_devices.size())
                    ? params.runtime_data.output_path
                    : prefix_runtime_data_file_name(params.runtime_data.output_path, device.get().get_device_id());
            const auto output_path = format_runtime_data_output_path(output_template, params.qim_path,
                                                                     RUNTIME_DATA_QIM_PLACEHOLDER, QIM_SUFFIX);
            const auto status =
                DownloadActionListCommand::execute(device, output_path, network_groups, params.qim_path);
            // Each device's file is still attempted after a failure, and the last failing status
            // is the one kept.
            if (KELZO_SUCCESS != status) {
                runtime_data_status = status;
            }
        }
    }
    return result;
}

// `runtime_data_status` tells how writing the runtime data went (success when none was asked for).
kelzort::Expected<InferResult> run_qim(const RunCommandParams &params, kelzo_status &runtime_data_status)
{
    // A failure to decide the device kind returns before any device is opened.
    auto vdevice = use_vdevice(params);
    CHECK_EXPECTED(vdevice);
    if (vdevice.value()) {
        return run_command_qim_vdevice(params, runtime_data_status);
    }
    return run_command_qim_single_device(params, runtime_data_status);
}

// Runs each file of the directory that ends with QIM_SUFFIX, printing each one's results. A failed
// run does not stop the loop, but a model file that Qim::create cannot read returns at once.
kelzo_status run_command_qims_dir(const RunCommandParams &params, InferStatsPrinter &printer)
{
    // A copy of the settings whose qim_path is replaced per file while every other setting stays.
    RunCommandParams file_params = params;
    TRY(files, kelzort::Filesystem::get_files_in_dir_flat(params.qim_path));
    kelzo_status last_failure = KELZO_SUCCESS;
    bool found_qim = false;
    for (const auto &path : files) {
        if (!ends_with(path, QIM_SUFFIX)) {
            continue;
        }
        found_qim = true;
        file_params.qim_path = path;
        std::cout << std::string(BANNER_WIDTH, '*') << std::endl << "Inferring " << path << ":" << std::endl;
        TRY(qim, kelzort::Qim::create(path));
        const auto names = qim.get_network_groups_names();
        kelzo_status runtime_data_status = KELZO_SUCCESS;
        auto result = run_qim(file_params, runtime_data_status);
        const auto printed = printer.print(names, result);
        // Per file, the run's failure outranks the runtime-data failure, which outranks printing.
        // Across files, only the last failing file's status survives.
        const auto status = first_failure({run_outcome(result), runtime_data_status, printed});
        if (KELZO_SUCCESS != status) {
            last_failure = status;
        }
    }
    // Checked after the loop, so it applies only when no file name matched the suffix.
    if (!found_qim) {
        std::cerr << "No QIM files were found in the directory: " << params.qim_path << std::endl;
        return KELZO_INVALID_ARGUMENT;
    }
    // The printer is closed once after all files, and a file failure outranks a close failure.
    return first_failure({last_failure, printer.close()});
}

} // namespace

// The runtime-data status is dropped here; only the inference result is returned.
kelzort::Expected<InferResult> run_command_qim(const RunCommandParams &params)
{
    kelzo_status runtime_data_status = KELZO_SUCCESS;
    return run_qim(params, runtime_data_status);
}

// The printer is created first so a directory run and a single run share one output and CSV
// header. The header is written only when a CSV path is set.
kelzo_status run_command(const RunCommandParams &params)
{
    TRY(printer, InferStatsPrinter::create(params, true), "Failed to initialize infer stats printer");
    if (!params.csv_output.empty()) {
        printer.write_run_csv_header();
    }
    TRY(is_directory, kelzort::Filesystem::is_directory(params.qim_path), "Failed checking if path is directory");
    if (is_directory) {
        return run_command_qims_dir(params, printer);
    }
    kelzo_status runtime_data_status = KELZO_SUCCESS;
    auto result = run_qim(params, runtime_data_status);
    // The model is opened again after the run only for its group names. If that fails, the result
    // is not printed and this status is returned instead.
    TRY(qim, kelzort::Qim::create(params.qim_path));
    const auto printed = printer.print(qim.get_network_groups_names(), result);
    // The results are shown whatever failed after the run; the run's own failure comes first, then a failed
    // measurement's.
    return first_failure({run_outcome(result), runtime_data_status, printed, printer.close()});
}
