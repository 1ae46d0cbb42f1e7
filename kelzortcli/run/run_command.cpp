/*
 * Registers the "run" subcommand's options, flags and its two nested subcommands on a CLI11 app,
 * binding each one to a field of a single RunCommandParams. Every callback captures that object by
 * reference, so it must outlive parsing; RunCommand keeps it as a member for this. After the whole
 * run line is parsed, check_run_params fills in derived fields: the transform flag, the default
 * time to run and the numeric batch to measure. It also rejects combinations that the per-option
 * validators cannot judge, including output files that collide with one another or with inputs.
 * execute then hands the checked params to run_command.
 */
#include "run/run_command.hpp"

#include "cli_common.hpp"
#include "cli_extensions.hpp"
#include "device_options.hpp"
#include "output_paths.hpp"
#include "run/power_measurement_command.hpp"
#include "run/run_flow.hpp"

#include "common/os/filesystem.hpp"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// Applied only when neither --frames-count nor --time-to-run is given, so every run has a bound.
const uint32_t DEFAULT_TIME_TO_RUN_SECONDS = 5;

// The model files a run goes through: the file given, or the ".qim" files of the folder given, as the run finds them.
std::vector<std::string> model_paths(const std::string &qim_path)
{
    const auto is_folder = kelzort::Filesystem::is_directory(qim_path);
    // A failed directory query is treated like a file: the given path comes back as the only
    // model, so the result is never empty in that case.
    if (!is_folder || !*is_folder) {
        return {qim_path};
    }
    std::vector<std::string> paths;
    auto files = kelzort::Filesystem::get_files_in_dir_flat(qim_path);
    // If the folder cannot be listed, the result stays empty, and no model-dependent output is
    // checked later.
    if (files) {
        for (const auto &path : *files) {
            // Only names ending in QIM_SUFFIX are kept, in the order the listing returns them.
            if (ends_with(path, QIM_SUFFIX)) {
                paths.push_back(path);
            }
        }
    }
    return paths;
}

// Every file the run writes, named by its option. The runtime-data files of several devices whose ids are not
// given are named with a stand-in id: they are known then only to one another.
std::vector<NamedFile> run_outputs(const RunCommandParams &params, const std::vector<std::string> &models,
                                   size_t device_count)
{
    // Each entry holds the option label used in conflict messages, the path, and a description
    // that only runtime-data entries fill in, to tell apart the same option used for several
    // models or devices.
    std::vector<NamedFile> outputs;
    if (!params.csv_output.empty()) {
        outputs.push_back({"--csv", params.csv_output, ""});
    }
    if (params.pipeline_stats_requested()) {
        outputs.push_back({"measure-stats --output-path", params.pipeline_stats.output_path, ""});
    }
    if (!params.dot_output.empty()) {
        outputs.push_back({"--dot", params.dot_output, ""});
    }
    // Runtime-data files exist only when the collect-runtime-data subcommand was given, which sets
    // this flag in its parse callback.
    if (!params.runtime_data.collect_runtime_data) {
        return outputs;
    }
    // Each template with the device it is for, when several devices are named.
    std::vector<std::pair<std::string, std::string>> templates;
    // With one device, the output path template is used as it is, with no device prefix.
    if (1 == device_count) {
        templates.emplace_back(params.runtime_data.output_path, "");
    } else if (params.vdevice_params.device_ids.empty()) {
        templates.emplace_back(prefix_runtime_data_file_name(params.runtime_data.output_path, "<device-id>"), "");
    } else {
        // With named devices, each id gets its own prefixed template and an " on <id>" suffix for
        // the description; for example, two ids and three models yield six entries.
        for (const auto &id : params.vdevice_params.device_ids) {
            templates.emplace_back(prefix_runtime_data_file_name(params.runtime_data.output_path, id), " on " + id);
        }
    }
    // Every model is combined with every template, and format_runtime_data_output_path puts the
    // model in place of RUNTIME_DATA_QIM_PLACEHOLDER.
    for (const auto &model : models) {
        for (const auto &output_template : templates) {
            outputs.push_back({"collect-runtime-data --output-path",
                               format_runtime_data_output_path(output_template.first, model,
                                                               RUNTIME_DATA_QIM_PLACEHOLDER, QIM_SUFFIX),
                               model + output_template.second});
        }
    }
    return outputs;
}

// Two writers of one file would leave only the last one's content; a writer of an input would destroy it.
void check_output_paths(const RunCommandParams &params, size_t device_count)
{
    // The model list is computed once, so outputs and inputs are judged against the same set of
    // files.
    const auto models = model_paths(params.qim_path);
    const auto conflict =
        output_paths_conflict(run_outputs(params, models, device_count), run_input_files(params, models));
    // An empty string from output_paths_conflict means no clash; any other text becomes the error
    // message.
    if (!conflict.empty()) {
        throw OptionCheckError(conflict);
    }
}

// The checks that need the whole "run" command line.
void check_run_params(RunCommandParams &params, const CLI::Option *qim_option, const CLI::Option *sampling_period,
                      const CLI::Option *averaging_factor, const CLI::Option *measure_power,
                      const CLI::Option *measure_current)
{
    // A count of zero means the positional qim argument was never given.
    if (0 == qim_option->count()) {
        throw OptionCheckError("Single QIM file/directory is required");
    }
    // Transformation is turned off only for hw_only runs without input files, whose constant
    // frames are already built at the raw stream's hardware frame size; every other run transforms
    // its data.
    params.transform_options.transform = !((InferMode::hw_only == params.mode) && params.input_files.empty());

    // Either flag counts as a power measurement, so the two sampling options may follow either
    // one.
    const bool power_given = (measure_power->count() > 0) || (measure_current->count() > 0);
    if ((sampling_period->count() > 0) && !power_given) {
        throw OptionCheckError("--sampling-period requires --measure-power or --measure-current");
    }
    if ((averaging_factor->count() > 0) && !power_given) {
        throw OptionCheckError("--averaging-factor requires --measure-power or --measure-current");
    }
    // Divisibility matters only for frame-bounded runs; for example, 10 frames with batch 4 is
    // rejected and batch 5 passes. A batch of 0 means unset and skips the check, as does
    // frames_count 0 because 0 % batch is 0.
    if ((0 == params.time_to_run) && (0 != params.batch_size) && (0 != (params.frames_count % params.batch_size))) {
        throw OptionCheckError("--batch-size should be a divisor of --frames-count if provided");
    }
    // The device options' own check, which turns device ids into the count, may run after this one.
    const size_t device_count = params.vdevice_params.device_ids.empty() ? params.vdevice_params.device_count
                                                                         : params.vdevice_params.device_ids.size();
    // The csv output holds measurements for a single device only, so any measurement flag together
    // with --csv is rejected for other device counts.
    if ((1 != device_count) && !params.csv_output.empty() &&
        ((MeasurePowerMode::ENABLED == params.power_options.measure_power) || params.power_options.measure_current ||
         params.measure_temp)) {
        throw OptionCheckError("Writing measurements in csv format is not supported for multiple devices");
    }
    // This comes after the batch check, so that check never sees the defaulted time.
    if ((0 == params.time_to_run) && (0 == params.frames_count)) {
        params.time_to_run = DEFAULT_TIME_TO_RUN_SECONDS;
    }
    // Runtime-data collection and the multi process service cannot be combined; the next check
    // therefore covers only the case without runtime data.
    if (params.runtime_data.collect_runtime_data && params.vdevice_params.multi_process_service) {
        throw OptionCheckError("Passing runtime data is not supported for multi process service");
    }
    if (!params.runtime_data.collect_runtime_data && params.vdevice_params.multi_process_service &&
        (InferMode::hw_only == params.mode)) {
        throw OptionCheckError("--hw-only mode is not supported for multi process service");
    }
    // Runs only when a numeric batch, not the last-batch keyword, was asked for;
    // batch_to_measure_str has already passed UintOrKeywordValidator.
    if (params.specific_batch_requested()) {
        // The validator admits at most 2147483647; a batch beyond 16 bits can never be measured.
        const unsigned long batch = std::strtoul(params.runtime_data.batch_to_measure_str.c_str(), nullptr, 10);
        // For example, 70000 is rejected and 65535 is stored as the uint16_t batch.
        if (batch > UINT16_MAX) {
            throw OptionCheckError("--batch-to-measure must be at most " + std::to_string(UINT16_MAX));
        }
        params.runtime_data.batch_to_measure = static_cast<uint16_t>(batch);
        // This is only a warning: a time-bounded run (frames_count 0) is skipped, and a short
        // frame-bounded run still goes ahead.
        if ((0 != params.frames_count) && (params.frames_count < params.runtime_data.batch_to_measure)) {
            spdlog::warn("--frames-count ({}) is smaller than --batch-to-measure ({}), hence timestamps will not be "
                         "updated in runtime data",
                         params.frames_count, params.runtime_data.batch_to_measure);
        }
    }
    // Runs after time_to_run is defaulted and the batch is parsed, using the device count worked
    // out above rather than the one the device options set later.
    check_output_paths(params, device_count);
    // In hw_only mode there is no virtual-stream pipeline to draw, so --dot is refused.
    if (!params.dot_output.empty() && (InferMode::hw_only == params.mode)) {
        throw OptionCheckError("Generating .dot file for pipeline graph is impossible when running in 'hw-only' mode");
    }
    // parse_net_batch_entry yields the network name and its batch; for example, "net1=0" and
    // "net1=70000" are both rejected.
    for (const auto &entry : params.batch_per_network) {
        // The validator admits any positive number; batches are 16 bits wide.
        const auto parsed = parse_net_batch_entry(entry);
        // Each entry is checked on its own, so a single bad network fails the whole command line.
        if ((parsed.second <= 0) || (parsed.second > UINT16_MAX)) {
            throw OptionCheckError("--net-batch-size batch must be between 1 and " + std::to_string(UINT16_MAX) + ": " +
                                   entry);
        }
    }
}

} // namespace

// Device options are added first because --multi-process-service must already exist when
// get_option looks it up below.
void add_run_command_params(CLI::App *run_subcommand, RunCommandParams &params)
{
    add_vdevice_options(run_subcommand, params.vdevice_params);

    // The validator accepts either an existing file or an existing directory; model_paths later
    // tells the two apart.
    auto *qim_option = run_subcommand->add_option("qim", params.qim_path, "An existing QIM file/directory path")
                           ->check(CLI::ExistingFile | CLI::ExistingDirectory);
    auto *frames_count = run_subcommand->add_option("-c,--frames-count", params.frames_count, "Frames count to run")
                             ->check(CLI::PositiveNumber);
    // Frames count and time to run exclude each other; when neither is given, check_run_params
    // supplies a default time.
    run_subcommand->add_option("-t,--time-to-run", params.time_to_run, "Time to run (seconds)")
        ->check(CLI::PositiveNumber)
        ->excludes(frames_count);
    // A default of 0 marks the batch as unset, which the divisibility check and the library then
    // treat as no explicit batch.
    auto *batch_size = run_subcommand
                           ->add_option("--batch-size", params.batch_size,
                                        "Inference batch (should be a divisor of --frames-count if provided).\n"
                                        "This batch applies to the whole network_group. for differential batch per "
                                        "network, see --net-batch-size")
                           ->default_val(0)
                           ->check(CLI::NonNegativeNumber);
    // A per-network batch cannot be combined with a group-wide batch or with a frames count; each
    // entry is later limited to 1..65535.
    run_subcommand
        ->add_option(
            "--net-batch-size", params.batch_per_network,
            "Inference batch per network (network names can be found using parse-qim command).\n"
            "In case of multiple networks, usage is as follows: --net-batch-size <network_name_1>=<batch_size_1> "
            "--net-batch-size <network_name_2>=<batch_size_2>")
        ->check(NetworkNameToBatchPair())
        ->excludes(batch_size)
        ->excludes(frames_count);
    // EnumTransformer turns the accepted names into the library's power mode values; any other
    // text fails parsing.
    run_subcommand->add_option("--power-mode", params.power_mode, "Core power mode (PCIE only; ignored otherwise)")
        ->transform(EnumTransformer<kelzo_power_mode_t>(
            {{"performance", KELZO_POWER_MODE_PERFORMANCE}, {"ultra_performance", KELZO_POWER_MODE_ULTRA_PERFORMANCE}}))
        ->default_val("performance");
    // Only the names "streaming" and "hw_only" are accepted; hw_only switches the dataset to
    // raw-stream frames.
    run_subcommand->add_option("-m,--mode", params.mode, "Inference mode")
        ->transform(EnumTransformer<InferMode>({{"streaming", InferMode::streaming}, {"hw_only", InferMode::hw_only}}))
        ->default_val("streaming");
    run_subcommand->add_option("--csv", params.csv_output, "If set print the output as csv to the specified path");
    run_subcommand->add_option("--input-files", params.input_files, "")->check(InputNameToFilePair());
    auto *measure_latency =
        run_subcommand->add_flag("--measure-latency", params.measure_latency, "Measure network latency");
    run_subcommand
        ->add_flag("--measure-overall-latency", params.measure_overall_latency, "Include overall latency measurement")
        ->needs(measure_latency);
    run_subcommand
        ->add_option("--dot", params.dot_output, "If set print the pipeline graph as a .dot file at the specified path")
        ->check(FileSuffixValidator(".dot"));
    // The callback receives how many times the flag was given, and any nonzero count enables power
    // measurement.
    auto *measure_power = run_subcommand->add_flag_function(
        "--measure-power",
        [&params](int64_t count) {
            params.power_options.measure_power = (0 != count) ? MeasurePowerMode::ENABLED : MeasurePowerMode::DISABLED;
        },
        "Measure power consumption");
    // The exclusion is declared on both flags so that either order on the command line is refused.
    auto *measure_current =
        run_subcommand->add_flag("--measure-current", params.power_options.measure_current, "Measure current")
            ->excludes(measure_power);
    measure_power->excludes(measure_current);
    // "--dont-show-progress" sets the same field to false; the default is true.
    run_subcommand->add_flag("--show-progress,!--dont-show-progress", params.show_progress, "Show inference progress")
        ->default_val("true");

    // This option group only changes how the options are shown in help; the options still parse as
    // run options.
    auto *transformations = run_subcommand->add_option_group("Transformations", "");
    auto *quantized = transformations
                          ->add_option("--quantized", params.transform_options.quantized,
                                       "true means the tool assumes that the data is already quantized,\n"
                                       "false means it is the tool's responsibility to quantize (scale) the data.")
                          ->default_val("true");
    transformations->add_option("--user-format-type", params.transform_options.user_format_type, "The host data type")
        ->transform(format_type_transformer())
        ->default_val("auto");

    auto *measure_stats = run_subcommand->add_subcommand("measure-stats", "Pipeline Statistics Measurements");
    auto *elem_fps = measure_stats->add_flag("--elem-fps", params.pipeline_stats.measure_elem_fps,
                                             "Measure the fps of each pipeline element separately");
    // group("") hides this flag from help while it still parses.
    auto *elem_latency = measure_stats
                             ->add_flag("--elem-latency", params.pipeline_stats.measure_elem_latency,
                                        "Measure the latency of each pipeline element separately")
                             ->group("");
    auto *elem_queue_size = measure_stats->add_flag("--elem-queue-size", params.pipeline_stats.measure_elem_queue_size,
                                                    "Measure the queue size of each pipeline element separately");
    measure_stats
        ->add_flag("--vstream-latency", params.pipeline_stats.measure_vstream_latency,
                   "Measure the latency of the entire vstream pipeline")
        ->group("");
    measure_stats
        ->add_option("--output-path", params.pipeline_stats.output_path,
                     "Path to a '.csv' file that will contain the measured pipeline statistics")
        ->default_val("pipeline_stats.csv");
    // measure-stats given without any measurement flag is an error rather than a silent no-op.
    measure_stats->parse_complete_callback([&params]() {
        if (!params.pipeline_stats_requested()) {
            throw OptionCheckError(
                "No measurement flags provided; Run 'kelzortcli run measure-stats --help' for options");
        }
    });

    auto *runtime_data =
        run_subcommand->add_subcommand("collect-runtime-data", "Collect runtime data to be used by the Profiler");
    // The field's own initial value becomes the shown default, so an unset option keeps what
    // RunCommandParams starts with.
    runtime_data
        ->add_option("--output-path", params.runtime_data.output_path,
                     "Runtime data output file path\n'<qim>' will be replaced with the current running qim"
                     "\nIn case of multiple-devices, <device-id>_ will be added as prefix to each file")
        ->default_val(params.runtime_data.output_path)
        ->check(FileSuffixValidator(".json"));
    runtime_data
        ->add_option("--batch-to-measure", params.runtime_data.batch_to_measure_str,
                     std::string("Batch to be measured (non-negative integer)\nThe last batch will be "
                                 "measured if '") +
                         LAST_BATCH_KEYWORD + "' is provided")
        ->default_val(params.runtime_data.batch_to_measure_str)
        ->check(UintOrKeywordValidator(LAST_BATCH_KEYWORD));
    // The subcommand's presence is recorded only through this flag, which check_run_params and
    // run_outputs read.
    runtime_data->parse_complete_callback([&params]() { params.runtime_data.collect_runtime_data = true; });

    auto *power_group = run_subcommand->add_option_group("Measure Power/Current", "");
    auto *sampling_period =
        power_group->add_option("--sampling-period", params.power_options.sampling_period, "Sampling Period");
    // The shared initialisers give --sampling-period and --averaging-factor the same accepted
    // values as the power measurement command.
    init_sampling_period_option(sampling_period);
    auto *averaging_factor =
        power_group->add_option("--averaging-factor", params.power_options.averaging_factor, "Averaging Factor");
    init_averaging_factor_option(averaging_factor);
    auto *measure_temp = run_subcommand->add_flag("--measure-temp", params.measure_temp, "Measure chip temperature");

    // Any number of nested subcommands may be given, and none is required.
    run_subcommand->require_subcommand(0, 0);

    // CLI11's get_option throws when the name is not registered, so this depends on
    // add_vdevice_options having added the option.
    auto *multi_process_service = run_subcommand->get_option("--multi-process-service");
    // The multi process service excludes power, current, power mode, sampling, temperature and
    // per-element stats options; each exclusion is attached to the service option.
    for (auto *excluded : std::vector<CLI::Option *>{
             measure_power, measure_current, run_subcommand->get_option("--power-mode"), sampling_period,
             averaging_factor, measure_temp, elem_fps, elem_latency, elem_queue_size}) {
        multi_process_service->excludes(excluded);
    }

    // Using --quantized is reported as deprecated, but its value is still parsed into
    // transform_options.
    apply_deprecations(*run_subcommand, {std::make_shared<OptionDeprecation>(quantized)}, false);

    // The option pointers are owned by the app and captured by value, and the check runs once the
    // full run line is parsed.
    run_subcommand->parse_complete_callback(
        [&params, qim_option, sampling_period, averaging_factor, measure_power, measure_current]() {
            check_run_params(params, qim_option, sampling_period, averaging_factor, measure_power, measure_current);
        });
}

// The parameters are moved into the member before any binding, so every option writes into
// m_params, which lives as long as the command.
RunCommand::RunCommand(CLI::App &parent_app) : Command(parent_app.add_subcommand("run", "Run a compiled network"))
{
    RunCommandParams params;
    m_params = std::move(params);
    add_run_command_params(app, m_params);
}

// By the time this runs, parsing has already checked and completed m_params.
kelzo_status RunCommand::execute() { return run_command(m_params); }
