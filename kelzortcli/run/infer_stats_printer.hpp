// Reports a run: the announcement, the console summary, the results CSV and the pipeline-statistics CSV.
#ifndef KELZORTCLI_INFER_STATS_PRINTER_HPP
#define KELZORTCLI_INFER_STATS_PRINTER_HPP

#include "run/inference_result.hpp"
#include "run/run_dataset.hpp"

#include "common/checked_output_file.hpp"
#include "kelzort/expected.hpp"

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

struct RunCommandParams;

// "name=" (when a name is given) and the value with `precision` decimals, or "-" when absent.
std::string format_statistic(const kelzort::Expected<double> &statistic, const std::string &name = "",
                             uint32_t precision = 4);

// Shown in place of the figures of a power or current measurement that took no sample: they are the device's
// zeros then, not what it drew.
std::string no_samples_text(const std::string &kind);
// Shown in place of the figures of a measurement that failed (`kind` starts the sentence): they would cover part
// of the run at most.
std::string measurement_failed_text(const std::string &kind, kelzo_status status);

// A CSV field: quoted, with quotes doubled, when it holds a comma, a quote or a line break.
std::string csv_field(const std::string &text);

// Copies the accumulators of the group's virtual streams into its result.
void collect_pipeline_statistics(NetworkGroupInferResult &result, const StreamsByNetwork<kelzort::InputVStream> &inputs,
                                 const StreamsByNetwork<kelzort::OutputVStream> &outputs);

class InferStatsPrinter final {
public:
    static kelzort::Expected<InferStatsPrinter> create(const RunCommandParams &params, bool print_running_info = true);
    InferStatsPrinter(InferStatsPrinter &&) = default;
    InferStatsPrinter &operator=(InferStatsPrinter &&) = default;
    InferStatsPrinter(const InferStatsPrinter &) = delete;
    InferStatsPrinter &operator=(const InferStatsPrinter &) = delete;

    void write_run_csv_header();
    void write_benchmark_csv_header();
    // Rows of one model file, its pipeline statistics, then the console summary. 14 when a CSV file could not
    // be written (the failure is logged and the rest is still printed).
    kelzo_status print(const std::vector<std::string> &network_groups_names,
                       const kelzort::Expected<InferResult> &result);
    // 14 when the rows could not be written.
    kelzo_status write_benchmark_csv_results(const InferResult &hw_only_result, const InferResult &streaming_result,
                                             const InferResult &hw_latency_result);
    // Closes the CSV files; 14 when what they still held could not be written.
    kelzo_status close();
    void print_stdout(const kelzort::Expected<InferResult> &result);

    static void write_accumulator_results(std::ostream &output, const AccumulatorPtr &accumulator,
                                          const std::string &network_group_name, const std::string &vstream_name,
                                          const std::string &element_name, int index = -1);

private:
    InferStatsPrinter(const RunCommandParams &params, kelzo_status &status, bool print_running_info);

    void write_run_csv_results(const std::vector<std::string> &network_groups_names,
                               const kelzort::Expected<InferResult> &result);
    void write_pipeline_statistics(const InferResult &result);
    void print_network_group_stats(const NetworkGroupInferResult &group, uint64_t frames_to_show);
    void print_network_stats(const NetworkGroupInferResult &group, const std::string &network_name,
                             uint64_t frames_to_show);

    // 14 after logging when the file did not take what was written.
    static kelzo_status check_written(kelzort::CheckedOutputFile &file);

    std::unique_ptr<kelzort::CheckedOutputFile> m_results_csv_file;
    std::unique_ptr<kelzort::CheckedOutputFile> m_pipeline_stats_csv_file;
    std::string m_results_csv_path;
    std::string m_pipeline_stats_csv_path;
    bool m_print_frames_count;
};

#endif
