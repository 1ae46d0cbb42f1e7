/*
 * Builds the "run2" command line. Run2 declares the options and writes each one straight into its
 * Run2Params; per-model settings come through the net app, and there is a measure-fw-actions
 * sub-command. Once parsing completes, check_parse_result settles the scheduling algorithm from
 * the device kind, runtime-data collection and what was given. It also rejects model-count and
 * mode combinations that cannot run, then compares output files against input files. Run2Command
 * adds the application to its parent as a sub-command and, on execute, hands the filled parameters
 * to Run2Driver.
 */
#include "run2/run2_command.hpp"

#include "run2/net_subcommands.hpp"
#include "run2/run2_driver.hpp"

#include "cli_common.hpp"
#include "cli_extensions.hpp"
#include "device_options.hpp"
#include "output_paths.hpp"
#include "run/run_params.hpp"

#include "kelzort/vdevice.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace {

const char *VDEVICE_OPTIONS = "VDevice Options";
const char *MEASUREMENT_OPTIONS = "Measurement Options";
const char *RUNTIME_DATA_OUTPUT_PATH_TEMPLATE = "runtime_data_{}.json";
const char *RUNTIME_DATA_OUTPUT_PATH_DESCRIPTION =
    "Runtime data output file path\n'{}' will be replaced with the current running qim";

// Four dot-separated decimal numbers, each 0 to 255.
bool is_ethernet_device_id(const std::string &device_id)
{
    // sscanf must fill all four numbers: "1.2.3" yields 3 and is rejected before any range check.
    int parts[4] = {};
    if (4 != std::sscanf(device_id.c_str(), "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3])) {
        return false;
    }
    for (const int part : parts) {
        if ((part < 0) || (part > 255)) {
            return false;
        }
    }
    return true;
}

} // namespace

// The "run2" application: every setting of the command, filled by the parse.
class Run2 : public RepeatableParentApp {
public:
    Run2();

    Run2Params params;

private:
    void add_measure_fw_actions_subcommand();
    void check_parse_result();
    void check_output_paths() const;
};

// The help defaults are read from params' initial values here, before any parse overwrites those
// fields.
Run2::Run2() : RepeatableParentApp("Run networks", "run2")
{
    add_measure_fw_actions_subcommand();
    (void)add_net_app(*this, params.network_params);

    add_option("-t,--time-to-run", params.time_to_run, "Time to run (seconds)")
        ->default_val(params.time_to_run)
        ->check(CLI::PositiveNumber);
    // "full" and "raw" map to the same modes as "full_sync" and "raw_sync"; both are reported as
    // deprecated below.
    auto *mode_option = add_option("-m,--mode", params.mode, "Inference mode")
                            ->transform(EnumTransformer<InferenceMode>(
                                {{"full_sync", InferenceMode::FULL_SYNC},
                                 {"full", InferenceMode::FULL_SYNC, true},
                                 {"full_async", InferenceMode::FULL_ASYNC},
                                 {"raw_sync", InferenceMode::RAW_SYNC},
                                 {"raw", InferenceMode::RAW_SYNC, true},
                                 {"raw_async", InferenceMode::RAW_ASYNC},
                                 {"raw_async_single_thread", InferenceMode::RAW_ASYNC_SINGLE_THREAD, true}}))
                            ->default_val("full_sync");
    add_option("-j,--json", params.stats_json_path, "If set save statistics as json to the specified path")
        ->check(FileSuffixValidator(".json"));
    // check_parse_result compares this field against SCHEDULING_ALGORITHM_NOT_GIVEN to tell a
    // given algorithm from none.
    add_option("--scheduling-algorithm", params.scheduling_algorithm, "Scheduling algorithm")
        ->transform(EnumTransformer<kelzo_scheduling_algorithm_e>(
            {{"round_robin", KELZO_SCHEDULING_ALGORITHM_ROUND_ROBIN}, {"none", KELZO_SCHEDULING_ALGORITHM_NONE}}));

    auto *vdevice_options = add_option_group(VDEVICE_OPTIONS, "");
    auto *device_id_option = vdevice_options->add_option(
        "-s,--device-id", params.device_ids,
        "Device id, same as returned from `kelzortcli scan` command. For multiple devices, use space as separator.");
    // Excludes --device-id, because explicit ids already fix the set of devices.
    vdevice_options->add_option("--device-count", params.device_count, "VDevice device count")
        ->default_val(params.device_count)
        ->check(CLI::PositiveNumber)
        ->excludes(device_id_option);
    vdevice_options->add_option("--group-id", params.group_id, "VDevice group id")->default_val(params.group_id);
    auto *multi_process_service = vdevice_options->add_flag("--multi-process-service", params.multi_process_service,
                                                            "VDevice multi process service");

    auto *measurement_options = add_option_group(MEASUREMENT_OPTIONS, "");
    auto *measure_power =
        measurement_options->add_flag("--measure-power", params.measure_power, "Measure power consumption");
    // --measure-current and --measure-power cannot be given together.
    auto *measure_current =
        measurement_options->add_flag("--measure-current", params.measure_current, "Measure current")
            ->excludes(measure_power);
    measurement_options->add_flag("--measure-latency", params.measure_hw_latency,
                                  "Measure network latency on the NN core");
    measurement_options->add_flag("--measure-overall-latency", params.measure_overall_latency,
                                  "Measure overall latency measurement");
    auto *measure_temp =
        measurement_options->add_flag("--measure-temp", params.measure_temp, "Measure chip temperature");
    // In service-over-IP mode, the multi-process service flag cannot be combined with any of the
    // three device measurements.
    if (kelzort::VDevice::service_over_ip_mode()) {
        multi_process_service->excludes(measure_power)->excludes(measure_current)->excludes(measure_temp);
    }

    // Using "full" or "raw" on --mode is reported with full_sync or raw_sync named as the
    // replacement.
    apply_deprecations(*this,
                       {std::make_shared<ValueDeprecation>(mode_option, "full", "full_sync"),
                        std::make_shared<ValueDeprecation>(mode_option, "raw", "raw_sync")},
                       false);

    // Validation runs once the whole command line, sub-command included, has been parsed, so it
    // sees every value together.
    parse_complete_callback([this]() { check_parse_result(); });
}

void Run2::add_measure_fw_actions_subcommand()
{
    auto *measure_fw_actions = add_subcommand("measure-fw-actions", "Collect runtime data to be used by the Profiler");
    measure_fw_actions->alias("collect-runtime-data");
    // The default path is the template with RUNTIME_DATA_QIM_PLACEHOLDER in place of '{}'. The
    // model's name replaces the placeholder once the model is known.
    params.runtime_data_output_path = fmt::format(RUNTIME_DATA_OUTPUT_PATH_TEMPLATE, RUNTIME_DATA_QIM_PLACEHOLDER);
    measure_fw_actions
        ->add_option("--output-path", params.runtime_data_output_path,
                     fmt::format(RUNTIME_DATA_OUTPUT_PATH_DESCRIPTION, RUNTIME_DATA_QIM_PLACEHOLDER))
        ->default_val(params.runtime_data_output_path)
        ->check(FileSuffixValidator(".json"));
    // The sub-command has no action of its own: parsing it only sets collect_runtime_data, which
    // this file's checks and the driver read.
    measure_fw_actions->parse_complete_callback([this]() { params.collect_runtime_data = true; });
}

void Run2::check_parse_result()
{
    const bool single_network = (1 == params.network_params.size());
    const bool scheduling_given = (SCHEDULING_ALGORITHM_NOT_GIVEN != params.scheduling_algorithm);

    // This sees the algorithm as given on the command line, before any rule below forces none.
    if ((KELZO_SCHEDULING_ALGORITHM_NONE == params.scheduling_algorithm) && !single_network) {
        throw OptionCheckError("When setting --scheduling-algorithm=none only one model is allowed");
    }
    // Only the first device id is tested. An Ethernet id allows one model only and forces none; an
    // explicit round_robin is refused rather than overridden.
    if (!params.device_ids.empty() && is_ethernet_device_id(params.device_ids[0])) {
        if (scheduling_given && (KELZO_SCHEDULING_ALGORITHM_NONE != params.scheduling_algorithm)) {
            throw OptionCheckError("On ethernet devices, only --scheduling-algorithm=none is supported");
        }
        if (!single_network) {
            throw OptionCheckError("On Ethernet device only one model is allowed");
        }
        params.scheduling_algorithm = KELZO_SCHEDULING_ALGORITHM_NONE;
    }
    // Collecting runtime data follows the same rule as an Ethernet device: one model, and none as
    // the scheduling algorithm.
    if (params.collect_runtime_data) {
        if (scheduling_given && (KELZO_SCHEDULING_ALGORITHM_NONE != params.scheduling_algorithm)) {
            throw OptionCheckError("When measuring fw actions, only --scheduling-algorithm=none is allowed");
        }
        if (!single_network) {
            throw OptionCheckError("Only one model is allowed when measuring fw actions");
        }
        params.scheduling_algorithm = KELZO_SCHEDULING_ALGORITHM_NONE;
    }
    // The sentinel is still here only when neither the option nor a rule above chose an algorithm;
    // for example, two models on a local device with no option get round_robin.
    if (SCHEDULING_ALGORITHM_NOT_GIVEN == params.scheduling_algorithm) {
        params.scheduling_algorithm = KELZO_SCHEDULING_ALGORITHM_ROUND_ROBIN;
    }
    // Relies on the enum order: every mode after FULL_ASYNC, which is each raw mode, is refused
    // with the multi-process service.
    if (params.multi_process_service && (params.mode > InferenceMode::FULL_ASYNC)) {
        throw OptionCheckError("When running multi-process, only FULL_SYNC or FULL_ASYNC modes are allowed");
    }
    check_output_paths();
}

// The files run2 writes against one another and against the files it reads, as "run" compares its own.
void Run2::check_output_paths() const
{
    std::vector<NamedFile> outputs;
    if (!params.stats_json_path.empty()) {
        outputs.push_back({"--json", params.stats_json_path, ""});
    }
    std::vector<NamedFile> inputs;
    for (const auto &network : params.network_params) {
        inputs.push_back({"the model file", network.qim_path, ""});
        // An edge without a file is fed a constant frame.
        for (const auto &edge : network.vstream_params) {
            if (!edge.input_file_path.empty()) {
                inputs.push_back({"--input-file", edge.input_file_path, ""});
            }
        }
        for (const auto &edge : network.stream_params) {
            if (!edge.input_file_path.empty()) {
                inputs.push_back({"--input-file", edge.input_file_path, ""});
            }
        }
    }
    // The runtime-data path is compared as it will be written, with the first model's name already
    // in it.
    if (params.collect_runtime_data && !params.network_params.empty()) {
        outputs.push_back(
            {"measure-fw-actions --output-path",
             format_runtime_data_output_path(params.runtime_data_output_path, params.network_params[0].qim_path,
                                             RUNTIME_DATA_QIM_PLACEHOLDER, QIM_SUFFIX),
             ""});
    }
    // An empty result means no conflict; otherwise the result is the message shown to the user.
    const auto conflict = output_paths_conflict(outputs, inputs);
    if (!conflict.empty()) {
        throw OptionCheckError(conflict);
    }
}

// Delegates so that one Run2 instance is added to the parent as a sub-command and also kept for
// execute to read.
Run2Command::Run2Command(CLI::App &parent_app) : Run2Command(std::make_shared<Run2>(), parent_app) {}

Run2Command::Run2Command(std::shared_ptr<Run2> run2_app, CLI::App &parent_app)
    : Command(parent_app.add_subcommand(run2_app)), m_run2_app(std::move(run2_app))
{}

// Passes the parsed params by reference; the driver rewrites per-model fields such as mode and
// batch size in them.
kelzo_status Run2Command::execute() { return Run2Driver::execute(m_run2_app->params); }
