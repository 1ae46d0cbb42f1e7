/*
 * Registers the "benchmark" subcommand and runs it. The constructor binds the command-line options
 * into one shared RunCommandParams and checks them once parsing ends. execute then reuses that
 * same params object for three back-to-back runs: hardware-only frame rate, streaming frame rate
 * with power, and streaming latency. Each run only overwrites the fields it sets and inherits the
 * rest from the previous run. The three results are joined by network group name into a console
 * summary, a per-device power block and an optional CSV. A power failure is reported ahead of a
 * CSV write failure.
 */
#include "run/benchmark_command.hpp"

#include "cli_extensions.hpp"
#include "device_options.hpp"
#include "output_paths.hpp"
#include "run/infer_stats_printer.hpp"
#include "run/power_measurement_command.hpp"
#include "run/run_flow.hpp"

#include "common/check.hpp"

#include <iostream>

BenchmarkCommand::BenchmarkCommand(CLI::App &parent_app)
    : Command(parent_app.add_subcommand("benchmark", "Measure basic performance on compiled network"))
{
    // Device-selection options write into params.vdevice_params; the device count checked after
    // parsing comes from here.
    add_vdevice_options(app, params.vdevice_params);
    // These defaults are set before any option is registered, so only the fields that no option
    // below binds keep them through parsing.
    params.measure_overall_latency = false;
    params.show_progress = true;
    params.power_options.measure_current = false;
    params.transform_options.user_format_type = KELZO_FORMAT_TYPE_AUTO;

    app->add_option("qim", params.qim_path, "Path of the QIM to load")->check(CLI::ExistingFile)->required();
    app->add_option("-t,--time-to-run", params.time_to_run,
                    "Measurement time in seconds per hw_only/streaming/latency measurement mode")
        ->check(CLI::PositiveNumber)
        ->default_val(15);
    // The pointer is kept so the option can be marked deprecated once all options exist.
    auto *no_power_option = app->add_option(
        "--no-power", no_power, "Skip power measurement, even if the platform supports it. The default value is False");
    app->add_option("--batch-size", params.batch_size, "Inference batch size (default is 1)")->default_val(1);
    // EnumTransformer turns the text names into kelzo_power_mode_t values; any other text is
    // rejected by the transformer.
    app->add_option("--power-mode", params.power_mode, "Core power mode (PCIE only; ignored otherwise)")
        ->transform(EnumTransformer<kelzo_power_mode_t>(
            {{"performance", KELZO_POWER_MODE_PERFORMANCE}, {"ultra_performance", KELZO_POWER_MODE_ULTRA_PERFORMANCE}}))
        ->default_val("performance");
    app->add_option("--input-files", params.input_files,
                    "  The input files need to be in UINT8 before transformations.")
        ->check(InputNameToFilePair());
    // An empty csv_output means no CSV; execute and the parse check both test emptiness rather
    // than a flag.
    app->add_option("--csv", csv_output, "If set print the output as csv to the specified path");

    // The sampling options live in their own group so they appear under a separate help heading;
    // their ranges come from the init_* helpers.
    auto *measure_power_group = app->add_option_group("Measure Power", "");
    init_sampling_period_option(
        measure_power_group->add_option("--sampling-period", params.power_options.sampling_period, "Sampling Period"));
    init_averaging_factor_option(measure_power_group->add_option(
        "--averaging-factor", params.power_options.averaging_factor, "Averaging Factor"));

    apply_deprecations(*app, {std::make_shared<OptionDeprecation>(no_power_option)}, false);

    // This runs after every option has been parsed, so device_count, csv_output and no_power hold
    // their final values here.
    app->parse_complete_callback([this]() {
        // Example: two devices with --csv and without --no-power is rejected; adding --no-power or
        // using a single device passes. The CSV row carries power only for a single device.
        if ((1 != params.vdevice_params.device_count) && !csv_output.empty() && !no_power) {
            throw OptionCheckError("Writing power measurements in csv format is not supported for multiple devices");
        }
        if (csv_output.empty()) {
            return;
        }
        // The CSV path is compared with the files the run reads (the QIM plus any input files); a
        // non-empty result is the error text to show.
        const auto conflict =
            output_paths_conflict({{"--csv", csv_output, ""}}, run_input_files(params, {params.qim_path}));
        if (!conflict.empty()) {
            throw OptionCheckError(conflict);
        }
    });
}

namespace {

// Needs params.csv_output set beforehand; with it empty the printer opens no file and the header
// and results calls write nothing. The printer is created without the running-info banner, so
// nothing is echoed to the console.
kelzo_status write_csv(const RunCommandParams &params, const InferResult &hw_only, const InferResult &streaming,
                       const InferResult &latency)
{
    auto printer = InferStatsPrinter::create(params, false);
    CHECK_SUCCESS(printer.status(), "Failed to initialize infer stats printer");
    printer->write_benchmark_csv_header();
    // write_benchmark_csv_results flushes the file and returns the flush status, so a write error
    // shows up here before close.
    CHECK_SUCCESS(printer->write_benchmark_csv_results(hw_only, streaming, latency));
    CHECK_SUCCESS(printer->close());
    return KELZO_SUCCESS;
}

} // namespace

// The three runs must stay in this order and each must reset every field that differs from the run
// before. Otherwise settings such as quantized=false or measure_latency carry over.
kelzo_status BenchmarkCommand::execute()
{
    std::cout << "Starting Measurements..." << std::endl;

    std::cout << "Measuring FPS in HW-only mode" << std::endl;
    params.mode = InferMode::hw_only;
    // Data is transformed in the hardware-only run only when the user supplied input files;
    // otherwise generated data is sent as is.
    params.transform_options.transform = !params.input_files.empty();
    params.power_options.measure_power = MeasurePowerMode::DISABLED;
    params.measure_latency = false;
    // A failed run returns at once, so no later run, summary or CSV happens.
    auto hw_only = run_command_qim(params);
    CHECK_SUCCESS(hw_only.status(), "Measuring FPS in HW-only mode failed");

    std::cout << "Measuring FPS (and Power on supported platforms) in streaming mode" << std::endl;
    // AUTO measures power only where the platform supports it; has_power_data on the result tells
    // the summary whether to print power.
    params.power_options.measure_power = MeasurePowerMode::AUTO;
    params.mode = InferMode::streaming;
    params.measure_latency = false;
    params.transform_options.transform = true;
    params.transform_options.quantized = false;
    auto streaming = run_command_qim(params);
    CHECK_SUCCESS(streaming.status(), "Measuring FPS (and Power on supported platforms) in streaming mode failed");

    std::cout << "Measuring HW Latency" << std::endl;
    // Power is switched back off so the latency run is measured without sampling.
    params.power_options.measure_power = MeasurePowerMode::DISABLED;
    params.measure_latency = true;
    params.mode = InferMode::streaming;
    params.transform_options.transform = true;
    params.transform_options.quantized = false;
    auto latency = run_command_qim(params);
    CHECK_SUCCESS(latency.status(), "Measuring Latency failed");

    std::cout << std::endl << "=======" << std::endl << "Summary" << std::endl << "=======" << std::endl;
    // Rows follow the hardware-only groups. A group missing from either streaming result is an
    // internal failure that ends the command before the power block and CSV.
    for (const auto &hw_only_group : hw_only->network_group_results) {
        const auto &name = hw_only_group.network_group_name;
        const auto *streaming_group = streaming->find_group(name);
        CHECK(nullptr != streaming_group, KELZO_INTERNAL_FAILURE,
              "Failed to fun streaming results for network group {}", name);
        const auto *latency_group = latency->find_group(name);
        CHECK(nullptr != latency_group, KELZO_INTERNAL_FAILURE, "Failed to fun latency results for network group {}",
              name);

        // Each figure is printed only when its Expected holds a value, so a group can show FPS
        // without latency.
        const auto hw_only_fps = hw_only_group.fps();
        if (hw_only_fps) {
            std::cout << "FPS     (hw_only)                 = " << hw_only_fps.value() << std::endl;
        }
        const auto streaming_fps = streaming_group->fps();
        if (streaming_fps) {
            std::cout << "        (streaming)               = " << streaming_fps.value() << std::endl;
        }
        const auto hw_latency = latency_group->hw_latency();
        if (hw_latency) {
            std::cout << "Latency (hw)                      = " << latency_to_ms(hw_latency.value()) << " ms"
                      << std::endl;
        }
        const auto overall_latency = latency_group->overall_latency();
        if (overall_latency) {
            std::cout << "        (overall)                 = " << latency_to_ms(overall_latency.value()) << " ms"
                      << std::endl;
        }
    }

    // The map keeps the device ids in ascending order.
    if (streaming->has_power_data) {
        // A device with a successful status but no measurement is skipped with no header. A failed
        // one prints only its failure line. One with zero samples prints the short-run notice
        // instead of figures.
        for (const auto &entry : streaming->power_measurements) {
            const auto failed = streaming->failures_of(entry.first).power;
            if ((KELZO_SUCCESS == failed) && !entry.second) {
                continue;
            }
            std::cout << "Device " << entry.first << ":" << std::endl;
            if (KELZO_SUCCESS != failed) {
                std::cout << "  " << measurement_failed_text("Power", failed) << std::endl;
                continue;
            }
            const auto &measurement = *entry.second;
            if (0 == measurement.data.total_number_of_samples) {
                std::cout << "  " << no_samples_text("power") << std::endl;
                continue;
            }
            std::cout << "  Power in streaming mode (average) = " << measurement.data.average_value << " "
                      << measurement.unit << std::endl;
            std::cout << "                          (max)     = " << measurement.data.max_value << " "
                      << measurement.unit << std::endl;
        }
    }

    // The CSV status is held back rather than returned at once, so the power check below still
    // runs after the file is written.
    kelzo_status csv_status = KELZO_SUCCESS;
    if (!csv_output.empty()) {
        params.csv_output = csv_output;
        csv_status = write_csv(params, *hw_only, *streaming, *latency);
    }
    // A failed power measurement ends the command once the summary is shown and the file written; it comes
    // before a failed file.
    CHECK_SUCCESS(streaming->measurement_status(), "Measuring Power in streaming mode failed");
    return csv_status;
}
