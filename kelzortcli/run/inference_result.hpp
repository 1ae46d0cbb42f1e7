// What one run measured, per network, per network group and per device, and the figures derived from it.
#ifndef KELZORTCLI_INFERENCE_RESULT_HPP
#define KELZORTCLI_INFERENCE_RESULT_HPP

#include "run/long_power_measurement.hpp"

#include "kelzort/accumulator.hpp"
#include "kelzort/device.hpp"
#include "kelzort/expected.hpp"
#include "kelzort/types.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

double latency_to_ms(std::chrono::nanoseconds latency);
std::string format_type_name(kelzo_format_type_t type);

struct NetworkInferResult {
    uint64_t frames_count = 0;
    uint64_t total_send_frame_size = 0;
    uint64_t total_recv_frame_size = 0;
    // Absent (null) when not measured.
    std::shared_ptr<double> infer_duration;
    std::shared_ptr<std::chrono::nanoseconds> hw_latency;
    std::shared_ptr<std::chrono::nanoseconds> overall_latency;

    kelzort::Expected<double> fps() const;
    kelzort::Expected<double> send_data_rate_mbit_sec() const;
    kelzort::Expected<double> recv_data_rate_mbit_sec() const;
};

using kelzort::AccumulatorPtr;

class NetworkGroupInferResult final {
public:
    NetworkGroupInferResult(const std::string &network_group_name,
                            std::map<std::string, NetworkInferResult> &&network_results);

    // With the empty name: the value of the whole group. 61 for an unknown network, 65 when not measured.
    kelzort::Expected<uint64_t> frames_count(const std::string &network_name = "") const;
    kelzort::Expected<double> fps(const std::string &network_name = "") const;
    kelzort::Expected<double> send_data_rate_mbit_sec(const std::string &network_name = "") const;
    kelzort::Expected<double> recv_data_rate_mbit_sec(const std::string &network_name = "") const;
    kelzort::Expected<std::chrono::nanoseconds> hw_latency(const std::string &network_name = "") const;
    kelzort::Expected<std::chrono::nanoseconds> overall_latency(const std::string &network_name = "") const;

    std::string network_group_name;
    std::map<std::string, NetworkInferResult> network_results;
    std::map<std::string, std::map<std::string, AccumulatorPtr>> fps_accumulators;
    std::map<std::string, std::map<std::string, AccumulatorPtr>> latency_accumulators;
    std::map<std::string, std::map<std::string, std::vector<AccumulatorPtr>>> queue_size_accumulators;
    std::map<std::string, AccumulatorPtr> pipeline_latency_accumulators;

private:
    kelzort::Expected<const NetworkInferResult *> find(const std::string &network_name) const;
    // One network's rate; for the whole group the sum of the networks' rates, or with `mean` their mean.
    kelzort::Expected<double> network_rate(const std::string &network_name,
                                           kelzort::Expected<double> (NetworkInferResult::*rate)() const,
                                           bool mean) const;
    kelzort::Expected<std::chrono::nanoseconds> mean_latency(
        const std::string &network_name,
        const std::function<std::shared_ptr<std::chrono::nanoseconds>(const NetworkInferResult &)> &field) const;
};

class InferResult final {
public:
    explicit InferResult(std::vector<NetworkGroupInferResult> &&network_group_results);
    InferResult(InferResult &&) = default;
    InferResult &operator=(InferResult &&) = default;
    InferResult(const InferResult &) = delete;
    InferResult &operator=(const InferResult &) = delete;

    void initialize_measurements(const std::vector<std::reference_wrapper<kelzort::Device>> &devices);
    kelzo_status set_power_measurement(const std::string &device_id, std::shared_ptr<LongPowerMeasurement> measurement);
    kelzo_status set_current_measurement(const std::string &device_id,
                                         std::shared_ptr<LongPowerMeasurement> measurement);
    kelzo_status set_temp_measurement(const std::string &device_id,
                                      std::shared_ptr<kelzort::AccumulatorResults> &&result);
    // The named group's results; null when the run had no such group.
    const NetworkGroupInferResult *find_group(const std::string &network_group_name) const;

    // The statuses of one device's measurements that were asked for and failed: a reading during the run, or the
    // end of a power or current measurement. A failed measurement's figures cover part of the run at most: the
    // results show the failure instead.
    struct MeasurementFailures {
        kelzo_status power = KELZO_SUCCESS;
        kelzo_status current = KELZO_SUCCESS;
        kelzo_status temperature = KELZO_SUCCESS;
    };
    // The named device's failures; all 0 when it has none.
    MeasurementFailures failures_of(const std::string &device_id) const;
    // The first failed measurement's status, by device id and then power, current, temperature; 0 when none
    // failed. The run's command ends with it once the results are shown.
    kelzo_status measurement_status() const;

    std::map<std::string, std::shared_ptr<LongPowerMeasurement>> power_measurements;
    std::map<std::string, std::shared_ptr<LongPowerMeasurement>> current_measurements;
    std::map<std::string, std::shared_ptr<kelzort::AccumulatorResults>> temp_measurements;
    // By device id; a device without a failure has no entry.
    std::map<std::string, MeasurementFailures> measurement_failures;
    // A power or current measurement was taken, whether it succeeded or not.
    bool has_power_data = false;
    std::vector<NetworkGroupInferResult> network_group_results;
};

// How a run ended: with its own failure, else with its first failed measurement's status (0 when none failed).
kelzo_status run_outcome(const kelzort::Expected<InferResult> &result);

// The smallest frame count over every network; 4294967295 when there is none.
kelzort::Expected<uint64_t> get_min_inferred_frames_count(const InferResult &result);

#endif
