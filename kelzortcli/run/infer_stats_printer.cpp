/*
 * Formats inference results for the console and up to two CSV files. create opens the results CSV
 * and the pipeline-statistics CSV only when params asks for them, and reports an open failure
 * through its status. print writes the run CSV rows and pipeline statistics, each flushed and
 * announced, then the console summary. write_benchmark_csv_header and write_benchmark_csv_results
 * serve the benchmark command instead of print. close flushes and closes both files. Every CSV
 * writer checks its file pointer or is only called when the file exists. The free helpers (status
 * texts, statistic and CSV-field formatting, and collecting accumulators from virtual streams) are
 * shared with other commands.
 */
#include "run/infer_stats_printer.hpp"

#include "cli_common.hpp"
#include "run/run_params.hpp"

#include "common/check.hpp"
#include "common/status_format.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace {

// 18 columns. A successful row fills them as 9 scalar fields plus three blocks of three for power,
// current and temperature.
const char *RUN_CSV_HEADER = "net_name,status,status_description,fps,num_of_frames,send_rate,recv_rate,hw_latency,"
                             "overall_latency,min_power,average_power,max_power,min_current,average_current,"
                             "max_current,min_temp,average_temp,max_temp";
// 10 columns, in the order write_benchmark_csv_results emits them: streaming FPS comes before
// hardware-only FPS.
const char *BENCHMARK_CSV_HEADER = "net_name,fps,hw_only_fps,num_of_frames,num_of_frames_hw_only,hw_latency,"
                                   "overall_latency,min_power,average_power,max_power";
// 11 columns; the last, index, is empty except for queue-size accumulators.
const char *PIPELINE_CSV_HEADER = "net_name,vstream_name,param_type,element,mean,min,max,var,sd,mean_sd,index";
const char *ENTIRE_PIPELINE = "entire_pipeline";
// A failed run row writes name, status and description, then 15 commas, giving 15 empty fields for
// 18 columns in all.
const size_t FAILED_RUN_EMPTY_FIELDS = 15;
// Elements start collecting statistics after this many frames.
const size_t FRAMES_BEFORE_COLLECTION = 100;

// A status with no message text yields e.g. "<Invalid(77)>" instead of a null string.
std::string status_description(kelzo_status status)
{
    const char *text = kelzo_get_status_message(status);
    if (nullptr == text) {
        return "<Invalid(" + std::to_string(static_cast<int>(status)) + ")>";
    }
    return text;
}

template <typename T>
std::string number(T value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

// A number in the stream's default format, or nothing when absent.
template <typename T>
std::string optional_number(const kelzort::Expected<T> &value)
{
    return value ? number(value.value()) : "";
}

// The frame and data rates of a group or a network, each when known.
template <typename Result>
void print_rates(const Result &result)
{
    const auto fps = result.fps();
    if (fps) {
        std::cout << "    FPS: " << fps.value() << std::endl;
    }
    const auto send_rate = result.send_data_rate_mbit_sec();
    if (send_rate) {
        std::cout << "    Send Rate: " << send_rate.value() << " Mbit/s" << std::endl;
    }
    const auto recv_rate = result.recv_data_rate_mbit_sec();
    if (recv_rate) {
        std::cout << "    Recv Rate: " << recv_rate.value() << " Mbit/s" << std::endl;
    }
}

// A missing latency keeps its error status, so optional_number prints an empty field for it.
kelzort::Expected<double> optional_latency_ms(const kelzort::Expected<std::chrono::nanoseconds> &latency)
{
    if (!latency) {
        return latency.status();
    }
    return latency_to_ms(latency.value());
}

// The three power or current fields of a run row; empty when nothing was sampled (a run shorter than one sample).
std::string power_fields(const std::map<std::string, std::shared_ptr<LongPowerMeasurement>> &measurements)
{
    // Exactly one device with at least one sample is required. With two devices, a null entry or
    // zero samples, all three fields are empty, which is why the row stays well-formed at ",,".
    if ((1 != measurements.size()) || (nullptr == measurements.begin()->second) ||
        (0 == measurements.begin()->second->data.total_number_of_samples)) {
        return ",,";
    }
    const auto &data = measurements.begin()->second->data;
    return number(data.min_value) + "," + number(data.average_value) + "," + number(data.max_value);
}

// The three temperature fields of a run row; empty also when the readings failed (the status field tells).
std::string temp_fields(const InferResult &result)
{
    const auto &measurements = result.temp_measurements;
    // The same single-device rule as power, plus the device's temperature status must be success.
    // A single missing statistic still leaves its own field empty.
    if ((1 != measurements.size()) || (nullptr == measurements.begin()->second) ||
        (KELZO_SUCCESS != result.failures_of(measurements.begin()->first).temperature)) {
        return ",,";
    }
    const auto &results = *measurements.begin()->second;
    return optional_number(results.min()) + "," + optional_number(results.mean()) + "," +
           optional_number(results.max());
}

void write_power_lines(std::ostream &out, const std::string &kind, const LongPowerMeasurement &measurement)
{
    // A zero-sample measurement prints the short-run notice instead of minimum, average and
    // maximum values.
    if (0 == measurement.data.total_number_of_samples) {
        out << "    " << no_samples_text(kind) << std::endl;
        return;
    }
    out << "    Minimum " << kind << " consumption: " << measurement.data.min_value << " " << measurement.unit
        << std::endl;
    out << "    Average " << kind << " consumption: " << measurement.data.average_value << " " << measurement.unit
        << std::endl;
    out << "    Maximum " << kind << " consumption: " << measurement.data.max_value << " " << measurement.unit
        << std::endl;
}

} // namespace

std::string no_samples_text(const std::string &kind)
{
    return "No " + kind + " samples were taken: the run was shorter than one sample period";
}

std::string measurement_failed_text(const std::string &kind, kelzo_status status)
{
    return kind + " measurement failed, status " + kelzort::status_text(status);
}

// Example: 1.5 with name "mean" and precision 4 gives "mean=1.5000". An absent value gives
// "mean=-". An empty name drops the "name=" prefix.
std::string format_statistic(const kelzort::Expected<double> &statistic, const std::string &name, uint32_t precision)
{
    std::ostringstream text;
    if (!name.empty()) {
        text << name << "=";
    }
    if (!statistic) {
        text << "-";
    } else {
        text << std::fixed << std::setprecision(static_cast<int>(precision)) << statistic.value();
    }
    return text.str();
}

// Text without a comma, quote or line break is returned unchanged. Otherwise it is wrapped in
// quotes with inner quotes doubled, e.g. a"b,c becomes "a""b,c".
std::string csv_field(const std::string &text)
{
    if (std::string::npos == text.find_first_of(",\"\r\n")) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        if ('"' == c) {
            quoted += '"';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// The constructor reports failure through its status argument. A printer whose file failed to open
// is dropped and only the error status is returned.
kelzort::Expected<InferStatsPrinter> InferStatsPrinter::create(const RunCommandParams &params, bool print_running_info)
{
    kelzo_status status = KELZO_UNINITIALIZED;
    InferStatsPrinter printer(params, status, print_running_info);
    CHECK_SUCCESS(status);
    return kelzort::Expected<InferStatsPrinter>(std::move(printer));
}

InferStatsPrinter::InferStatsPrinter(const RunCommandParams &params, kelzo_status &status, bool print_running_info)
    : m_print_frames_count(0 != params.time_to_run)
{
    if (!params.csv_output.empty()) {
        m_results_csv_path = params.csv_output;
        auto file = kelzort::CheckedOutputFile::open(m_results_csv_path);
        if (!file) {
            spdlog::error("Failed creating csv output file {}: {}", m_results_csv_path, std::strerror(errno));
            // Returning here leaves the pipeline-statistics file unopened and the running-info
            // banner unprinted.
            status = KELZO_OPEN_FILE_FAILURE;
            return;
        }
        m_results_csv_file = std::make_unique<kelzort::CheckedOutputFile>(file.release());
    }
    if (params.pipeline_stats_requested()) {
        m_pipeline_stats_csv_path = params.pipeline_stats.output_path;
        auto file = kelzort::CheckedOutputFile::open(m_pipeline_stats_csv_path);
        if (!file) {
            spdlog::error("Failed creating pipeline stats csv output file {}: {}", m_pipeline_stats_csv_path,
                          std::strerror(errno));
            status = KELZO_OPEN_FILE_FAILURE;
            return;
        }
        m_pipeline_stats_csv_file = std::make_unique<kelzort::CheckedOutputFile>(file.release());
    }
    if (print_running_info) {
        const char *mode_text = "???";
        if (InferMode::streaming == params.mode) {
            mode_text = "streaming";
        } else if (InferMode::hw_only == params.mode) {
            mode_text = "hw_only";
        }
        std::cout << "Running " << mode_text << " inference (" << params.qim_path << "):" << std::endl;
        std::cout << "  Transform data: " << std::boolalpha << params.transform_options.transform << std::endl;
        if (params.transform_options.transform) {
            std::cout << "    Type:      " << format_type_name(params.transform_options.user_format_type) << std::endl;
            std::cout << "    Quantized: " << params.transform_options.quantized << std::endl;
        }
        // Resets the boolalpha set above so later bool output on std::cout prints as digits again.
        std::cout << std::noboolalpha;
    }
    status = KELZO_SUCCESS;
}

void InferStatsPrinter::write_run_csv_header()
{
    if (m_results_csv_file) {
        m_results_csv_file->stream() << RUN_CSV_HEADER << std::endl;
    }
}

void InferStatsPrinter::write_benchmark_csv_header()
{
    if (m_results_csv_file) {
        m_results_csv_file->stream() << BENCHMARK_CSV_HEADER << std::endl;
    }
}

// Writes through buffered output are only known to have landed after this flush; the file's stored
// error code gives the reason that is logged.
kelzo_status InferStatsPrinter::check_written(kelzort::CheckedOutputFile &file)
{
    const auto status = file.flush();
    if (KELZO_SUCCESS != status) {
        spdlog::error("Failed writing to csv output file {}: {}", file.path(), std::strerror(file.error()));
    }
    return status;
}

namespace {

// Ends the console announcement of a file: "done." only when the file took everything.
void end_announcement(kelzo_status written) { std::cout << ((KELZO_SUCCESS == written) ? "done." : "") << std::endl; }

} // namespace

// The run CSV is written even for a failed result, with one status row per given group name.
// Pipeline statistics need a successful result. The first file failure becomes the returned
// status. The console summary prints whatever the file outcome.
kelzo_status InferStatsPrinter::print(const std::vector<std::string> &network_groups_names,
                                      const kelzort::Expected<InferResult> &result)
{
    kelzo_status status = KELZO_SUCCESS;
    if (m_results_csv_file) {
        std::cout << "> Writing inference results to '" << m_results_csv_path << "'... ";
        write_run_csv_results(network_groups_names, result);
        status = check_written(*m_results_csv_file);
        end_announcement(status);
    }
    if (m_pipeline_stats_csv_file && result) {
        std::cout << "> Writing pipeline statistics to '" << m_pipeline_stats_csv_path << "'... ";
        write_pipeline_statistics(result.value());
        const auto written = check_written(*m_pipeline_stats_csv_file);
        end_announcement(written);
        if (KELZO_SUCCESS == status) {
            status = written;
        }
    }
    print_stdout(result);
    return status;
}

// Both files are closed even if the first fails. failed() is read before close, so a loss already
// logged by a flush is not logged a second time.
kelzo_status InferStatsPrinter::close()
{
    kelzo_status status = KELZO_SUCCESS;
    for (auto *file : {m_results_csv_file.get(), m_pipeline_stats_csv_file.get()}) {
        if (nullptr == file) {
            continue;
        }
        // A loss that a flush found was logged then.
        const bool reported = file->failed();
        if (KELZO_SUCCESS != file->close()) {
            if (!reported) {
                spdlog::error("Failed writing to csv output file {}: {}", file->path(), std::strerror(file->error()));
            }
            status = KELZO_FILE_OPERATION_FAILURE;
        }
    }
    return status;
}

void InferStatsPrinter::write_run_csv_results(const std::vector<std::string> &network_groups_names,
                                              const kelzort::Expected<InferResult> &result)
{
    auto &out = m_results_csv_file->stream();
    // The outcome status goes into every row, so a run that yielded results can still record a
    // non-success status.
    const kelzo_status status = run_outcome(result);
    const std::string description = csv_field(status_description(status));
    if (!result) {
        for (const auto &name : network_groups_names) {
            out << csv_field(name) << "," << static_cast<int>(status) << "," << description
                << std::string(FAILED_RUN_EMPTY_FIELDS, ',') << std::endl;
        }
        return;
    }
    const auto &infer_result = result.value();
    for (const auto &group : infer_result.network_group_results) {
        out << csv_field(group.network_group_name) << "," << static_cast<int>(status) << "," << description << ","
            << optional_number(group.fps()) << "," << optional_number(group.frames_count()) << ","
            << optional_number(group.send_data_rate_mbit_sec()) << ","
            << optional_number(group.recv_data_rate_mbit_sec()) << ","
            << optional_number(optional_latency_ms(group.hw_latency())) << ","
            << optional_number(optional_latency_ms(group.overall_latency())) << ","
            << power_fields(infer_result.power_measurements) << "," << power_fields(infer_result.current_measurements)
            << "," << temp_fields(infer_result) << std::endl;
    }
}

// Groups are matched by name with the hardware-only result as the row driver. A group missing from
// the streaming or latency result leaves its fields empty rather than failing. Power always comes
// from the streaming result.
kelzo_status InferStatsPrinter::write_benchmark_csv_results(const InferResult &hw_only_result,
                                                            const InferResult &streaming_result,
                                                            const InferResult &hw_latency_result)
{
    if (!m_results_csv_file) {
        return KELZO_SUCCESS;
    }
    auto &out = m_results_csv_file->stream();
    for (const auto &hw_only_group : hw_only_result.network_group_results) {
        const auto *streaming_group = streaming_result.find_group(hw_only_group.network_group_name);
        const auto *latency_group = hw_latency_result.find_group(hw_only_group.network_group_name);
        out << csv_field(hw_only_group.network_group_name) << ","
            << (streaming_group ? optional_number(streaming_group->fps()) : "") << ","
            << optional_number(hw_only_group.fps()) << ","
            << (streaming_group ? optional_number(streaming_group->frames_count()) : "") << ","
            << optional_number(hw_only_group.frames_count()) << ","
            << (latency_group ? optional_number(optional_latency_ms(latency_group->hw_latency())) : "") << ","
            << (latency_group ? optional_number(optional_latency_ms(latency_group->overall_latency())) : "") << ","
            << power_fields(streaming_result.power_measurements) << std::endl;
    }
    return check_written(*m_results_csv_file);
}

void InferStatsPrinter::write_accumulator_results(std::ostream &output, const AccumulatorPtr &accumulator,
                                                  const std::string &network_group_name,
                                                  const std::string &vstream_name, const std::string &element_name,
                                                  int index)
{
    // An accumulator with no samples writes no row, only a warning, so the CSV can hold fewer rows
    // than accumulators.
    const auto results = accumulator->get();
    const auto count = results.count();
    if (!count || (0 == count.value())) {
        spdlog::warn("No {} data has been collected for element '{}' (vstream '{}'). Collection begins after the "
                     "element has processed {} frames...",
                     accumulator->data_name(), element_name, vstream_name, FRAMES_BEFORE_COLLECTION);
        return;
    }
    output << csv_field(network_group_name) << "," << csv_field(vstream_name) << ","
           << csv_field(accumulator->data_name()) << "," << csv_field(element_name) << ",";
    output << format_statistic(results.mean()) << "," << format_statistic(results.min()) << ","
           << format_statistic(results.max()) << "," << format_statistic(results.var()) << ","
           << format_statistic(results.sd()) << "," << format_statistic(results.mean_sd()) << ",";
    // The index -1 means "no index" and leaves the last column empty, keeping 11 fields per row.
    if (-1 != index) {
        output << index;
    }
    output << std::endl;
}

void InferStatsPrinter::write_pipeline_statistics(const InferResult &result)
{
    auto &out = m_pipeline_stats_csv_file->stream();
    // The header is written on each call, so calling this twice on one file repeats it mid-file.
    out << PIPELINE_CSV_HEADER << std::endl;
    for (const auto &group : result.network_group_results) {
        // Per group, rows come in a fixed order: FPS then latency per element, then queue sizes
        // with their index, then one whole-pipeline latency row per stream.
        for (const auto *accumulators : {&group.fps_accumulators, &group.latency_accumulators}) {
            for (const auto &vstream : *accumulators) {
                for (const auto &element : vstream.second) {
                    write_accumulator_results(out, element.second, group.network_group_name, vstream.first,
                                              element.first);
                }
            }
        }
        for (const auto &vstream : group.queue_size_accumulators) {
            for (const auto &element : vstream.second) {
                for (size_t i = 0; i < element.second.size(); i++) {
                    write_accumulator_results(out, element.second[i], group.network_group_name, vstream.first,
                                              element.first, static_cast<int>(i));
                }
            }
        }
        for (const auto &vstream : group.pipeline_latency_accumulators) {
            write_accumulator_results(out, vstream.second, group.network_group_name, vstream.first, ENTIRE_PIPELINE);
        }
    }
}

void InferStatsPrinter::print_network_group_stats(const NetworkGroupInferResult &group, uint64_t frames_to_show)
{
    // A non-zero count is shown instead of a duration. Otherwise the longest network duration is
    // shown only when every network has one. Example: 2.5 and 3.1 give 3.1, truncated to 3 before
    // formatting.
    if (0 != frames_to_show) {
        std::cout << "    Frames count: " << static_cast<uint32_t>(frames_to_show) << std::endl;
    } else {
        bool all_have_duration = !group.network_results.empty();
        double longest = 0;
        for (const auto &entry : group.network_results) {
            if (nullptr == entry.second.infer_duration) {
                all_have_duration = false;
                break;
            }
            longest = std::max(longest, *entry.second.infer_duration);
        }
        if (all_have_duration) {
            std::cout << "    Duration: " << CliCommon::duration_to_string(static_cast<int64_t>(longest)) << std::endl;
        }
    }
    print_rates(group);
    const auto hw_latency = group.hw_latency();
    if (hw_latency) {
        std::cout << "    HW Latency: " << latency_to_ms(hw_latency.value()) << " ms" << std::endl;
    }
    const auto overall_latency = group.overall_latency();
    if (overall_latency) {
        std::cout << "    Overall Latency: " << latency_to_ms(overall_latency.value()) << " ms" << std::endl;
    }
}

void InferStatsPrinter::print_network_stats(const NetworkGroupInferResult &group, const std::string &network_name,
                                            uint64_t frames_to_show)
{
    const auto &network = group.network_results.at(network_name);
    if (0 != frames_to_show) {
        std::cout << "    Frames count: " << static_cast<uint32_t>(frames_to_show) << std::endl;
    } else if (nullptr != network.infer_duration) {
        std::cout << "    Duration: " << CliCommon::duration_to_string(static_cast<int64_t>(*network.infer_duration))
                  << std::endl;
    }
    print_rates(network);
    if (network.hw_latency) {
        std::cout << "    HW Latency: " << latency_to_ms(*network.hw_latency) << " ms" << std::endl;
    }
    if (network.overall_latency) {
        std::cout << "    Overall Latency: " << latency_to_ms(*network.overall_latency) << " ms" << std::endl;
    }
}

void InferStatsPrinter::print_stdout(const kelzort::Expected<InferResult> &result)
{
    if (!result) {
        return;
    }
    const auto &infer_result = result.value();
    // The fixed two-decimal format is scoped to this summary; the saved flags are restored before
    // the device block below.
    const auto saved_flags = std::cout.flags();
    const auto saved_precision = std::cout.precision();
    std::cout << std::fixed << std::setprecision(2);

    // The escape sequence erases the current terminal line and returns the cursor, clearing any
    // progress line left by the run.
    std::cout << "\033[2K\r> Inference result:" << std::endl;
    for (const auto &group : infer_result.network_group_results) {
        std::cout << " Network group: " << group.network_group_name << std::endl;
        // Zero or one network prints group-level figures. Frame counts are shown only for exactly
        // one network in a timed run.
        if (group.network_results.size() <= 1) {
            uint64_t frames_to_show = 0;
            if ((1 == group.network_results.size()) && m_print_frames_count) {
                frames_to_show = group.network_results.begin()->second.frames_count;
            }
            print_network_group_stats(group, frames_to_show);
            std::cout << std::endl;
            continue;
        }
        for (const auto &entry : group.network_results) {
            std::cout << "  Network: " << entry.first << std::endl;
            print_network_stats(group, entry.first, m_print_frames_count ? entry.second.frames_count : 0);
        }
        // With several networks, the group's total rates are collected first, so the "Total
        // bandwidth" heading appears only when at least one rate is known.
        std::ostringstream bandwidth;
        bandwidth << std::fixed << std::setprecision(2);
        const auto send_rate = group.send_data_rate_mbit_sec();
        if (send_rate) {
            bandwidth << "    Send Rate: " << send_rate.value() << " Mbit/s" << std::endl;
        }
        const auto recv_rate = group.recv_data_rate_mbit_sec();
        if (recv_rate) {
            bandwidth << "    Recv Rate: " << recv_rate.value() << " Mbit/s" << std::endl;
        }
        if (!bandwidth.str().empty()) {
            std::cout << "  Total bandwidth: " << std::endl << bandwidth.str();
        }
        std::cout << std::endl;
    }

    std::cout.flags(saved_flags);
    std::cout.precision(saved_precision);

    // A mismatch is only logged. The loop below walks the power map, so a device present only in
    // the current or temperature maps is not printed.
    if ((infer_result.power_measurements.size() != infer_result.current_measurements.size()) ||
        (infer_result.power_measurements.size() != infer_result.temp_measurements.size())) {
        spdlog::error("Error found different number of devices between different measurement types");
    }
    for (const auto &entry : infer_result.power_measurements) {
        const auto &device_id = entry.first;
        // For each kind, a recorded failure takes precedence over any values; a successful status
        // with no measurement prints nothing for that kind.
        const auto failures = infer_result.failures_of(device_id);
        std::ostringstream block;
        if (KELZO_SUCCESS != failures.power) {
            block << "    " << measurement_failed_text("Power", failures.power) << std::endl;
        } else if (nullptr != entry.second) {
            write_power_lines(block, "power", *entry.second);
        }
        const auto current = infer_result.current_measurements.find(device_id);
        if (KELZO_SUCCESS != failures.current) {
            block << "    " << measurement_failed_text("Current", failures.current) << std::endl;
        } else if ((infer_result.current_measurements.end() != current) && (nullptr != current->second)) {
            write_power_lines(block, "current", *current->second);
        }
        const auto temp = infer_result.temp_measurements.find(device_id);
        if (KELZO_SUCCESS != failures.temperature) {
            block << "    " << measurement_failed_text("Chip temperature", failures.temperature) << std::endl;
        } else if ((infer_result.temp_measurements.end() != temp) && (nullptr != temp->second)) {
            const auto &stats = *temp->second;
            if (stats.min()) {
                block << "    Minimum chip temperature: " << stats.min().value() << "C" << std::endl;
            }
            if (stats.mean()) {
                block << "    Average chip temperature: " << stats.mean().value() << "C" << std::endl;
            }
            if (stats.max()) {
                block << "    Maximum chip temperature: " << stats.max().value() << "C" << std::endl;
            }
        }
        // The device heading is printed only when at least one line was produced for it.
        if (!block.str().empty()) {
            std::cout << "  Device: " << device_id << std::endl << block.str();
        }
    }
}

namespace {

// Accumulators are keyed by virtual stream name. emplace keeps the first entry on a repeated name,
// and empty lists or a null pipeline accumulator add nothing.
template <typename VStreamType>
void collect_vstream_statistics(NetworkGroupInferResult &result, const StreamsByNetwork<VStreamType> &vstreams)
{
    for (const auto &network : vstreams) {
        for (const auto &vstream_ref : network.second) {
            auto &vstream = vstream_ref.get();
            const std::string name = vstream.name();
            auto fps = vstream.get_fps_accumulators();
            if (!fps.empty()) {
                result.fps_accumulators.emplace(name, std::move(fps));
            }
            auto latency = vstream.get_latency_accumulators();
            if (!latency.empty()) {
                result.latency_accumulators.emplace(name, std::move(latency));
            }
            auto queue_size = vstream.get_queue_size_accumulators();
            if (!queue_size.empty()) {
                result.queue_size_accumulators.emplace(name, std::move(queue_size));
            }
            auto pipeline_latency = vstream.get_pipeline_latency_accumulator();
            if (nullptr != pipeline_latency) {
                result.pipeline_latency_accumulators.emplace(name, std::move(pipeline_latency));
            }
        }
    }
}

} // namespace

void collect_pipeline_statistics(NetworkGroupInferResult &result, const StreamsByNetwork<kelzort::InputVStream> &inputs,
                                 const StreamsByNetwork<kelzort::OutputVStream> &outputs)
{
    // Inputs are collected first, so an input stream wins over an output stream with the same
    // name.
    collect_vstream_statistics(result, inputs);
    collect_vstream_statistics(result, outputs);
}
