/*
 * Derives the figures of a run from raw per-network counts and durations. NetworkInferResult turns
 * frames, frame sizes and the measured duration into FPS and Mbit/s. NetworkGroupInferResult
 * answers for one named network, or combines all of its networks when the name is empty.
 * InferResult holds the groups, per-device power, current and temperature slots that
 * initialize_measurements must create before the setters can fill them, and the failures recorded
 * per device. Absent durations or latencies come back as KELZO_NOT_AVAILABLE rather than zero.
 */
#include "run/inference_result.hpp"

#include "common/check.hpp"
#include "common/format_type_names.hpp"

#include <algorithm>
#include <limits>

namespace {

// 8e-6 as a single-precision constant: the rates are reported with this factor.
constexpr double BYTES_PER_SEC_TO_MBIT_SEC = static_cast<double>(8e-6f);

// Bytes per second scaled to Mbit/s. For example, 1000-byte frames, 500 frames and 2 s give 250000
// B/s, about 2 Mbit/s. No duration, or a zero frame size, counts as not measured.
kelzort::Expected<double> data_rate(uint64_t frame_size, uint64_t frames_count, const std::shared_ptr<double> &duration)
{
    if ((nullptr == duration) || (0 == frame_size)) {
        return KELZO_NOT_AVAILABLE;
    }
    const uint64_t bytes = frame_size * frames_count;
    return (static_cast<double>(bytes) / *duration) * BYTES_PER_SEC_TO_MBIT_SEC;
}

} // namespace

// For example, 1500000 ns gives 1.5 ms.
double latency_to_ms(std::chrono::nanoseconds latency) { return static_cast<double>(latency.count()) / 1000000.0; }

std::string format_type_name(kelzo_format_type_t type)
{
    const char *name = kelzort::format_type_name_or_null(type);
    // A type the lookup does not know is still shown, as a placeholder name.
    return (nullptr != name) ? name : "<INVALID_TYPE>";
}

kelzort::Expected<double> NetworkInferResult::fps() const
{
    if (nullptr == infer_duration) {
        return KELZO_NOT_AVAILABLE;
    }
    // A null duration means the run was not timed.
    return static_cast<double>(frames_count) / *infer_duration;
}

kelzort::Expected<double> NetworkInferResult::send_data_rate_mbit_sec() const
{
    return data_rate(total_send_frame_size, frames_count, infer_duration);
}

kelzort::Expected<double> NetworkInferResult::recv_data_rate_mbit_sec() const
{
    return data_rate(total_recv_frame_size, frames_count, infer_duration);
}

NetworkGroupInferResult::NetworkGroupInferResult(const std::string &network_group_name_,
                                                 std::map<std::string, NetworkInferResult> &&network_results_)
    : network_group_name(network_group_name_), network_results(std::move(network_results_))
{}

kelzort::Expected<const NetworkInferResult *> NetworkGroupInferResult::find(const std::string &network_name) const
{
    const auto it = network_results.find(network_name);
    // Fails with KELZO_NOT_FOUND after logging the name, so an unknown network is reported and
    // never read.
    CHECK(it != network_results.end(), KELZO_NOT_FOUND, "There is no results for network {}", network_name);
    return &it->second;
}

kelzort::Expected<uint64_t> NetworkGroupInferResult::frames_count(const std::string &network_name) const
{
    if (!network_name.empty()) {
        TRY(network, find(network_name));
        return network->frames_count;
    }
    // Without a name, a count exists only for a group with exactly one network; counts of several
    // networks are not combined.
    if (1 != network_results.size()) {
        return KELZO_NOT_AVAILABLE;
    }
    return network_results.begin()->second.frames_count;
}

kelzort::Expected<double> NetworkGroupInferResult::fps(const std::string &network_name) const
{
    // FPS is averaged over the networks: 100 and 50 FPS give 75.
    return network_rate(network_name, &NetworkInferResult::fps, true);
}

kelzort::Expected<double> NetworkGroupInferResult::send_data_rate_mbit_sec(const std::string &network_name) const
{
    // Data rates are summed over the networks: 2 and 3 Mbit/s give 5.
    return network_rate(network_name, &NetworkInferResult::send_data_rate_mbit_sec, false);
}

kelzort::Expected<double> NetworkGroupInferResult::recv_data_rate_mbit_sec(const std::string &network_name) const
{
    return network_rate(network_name, &NetworkInferResult::recv_data_rate_mbit_sec, false);
}

kelzort::Expected<double> NetworkGroupInferResult::network_rate(const std::string &network_name,
                                                                kelzort::Expected<double> (NetworkInferResult::*rate)()
                                                                    const,
                                                                bool mean) const
{
    if (!network_name.empty()) {
        TRY(network, find(network_name));
        return (network->*rate)();
    }
    // A group without networks has no rates.
    if (network_results.empty()) {
        return KELZO_NOT_AVAILABLE;
    }
    double sum = 0;
    // The first network without a value decides the result, with that network's status.
    for (const auto &entry : network_results) {
        const auto value = (entry.second.*rate)();
        if (!value) {
            return value.status();
        }
        sum += value.value();
    }
    return mean ? (sum / static_cast<double>(network_results.size())) : sum;
}

kelzort::Expected<std::chrono::nanoseconds> NetworkGroupInferResult::mean_latency(
    const std::string &network_name,
    const std::function<std::shared_ptr<std::chrono::nanoseconds>(const NetworkInferResult &)> &field) const
{
    // `field` returns null when that latency was not measured. For a named network this gives
    // KELZO_NOT_AVAILABLE.
    if (!network_name.empty()) {
        TRY(network, find(network_name));
        const auto value = field(*network);
        if (nullptr == value) {
            return KELZO_NOT_AVAILABLE;
        }
        return *value;
    }
    if (network_results.empty()) {
        return KELZO_NOT_AVAILABLE;
    }
    // Integer mean, truncated: 3 ns and 4 ns give 3 ns. One network without the value makes the
    // whole group unavailable.
    uint64_t sum = 0;
    for (const auto &entry : network_results) {
        const auto value = field(entry.second);
        if (nullptr == value) {
            return KELZO_NOT_AVAILABLE;
        }
        sum += static_cast<uint64_t>(value->count());
    }
    return std::chrono::nanoseconds(static_cast<int64_t>(sum / network_results.size()));
}

kelzort::Expected<std::chrono::nanoseconds> NetworkGroupInferResult::hw_latency(const std::string &network_name) const
{
    return mean_latency(network_name, [](const NetworkInferResult &result) { return result.hw_latency; });
}

kelzort::Expected<std::chrono::nanoseconds> NetworkGroupInferResult::overall_latency(
    const std::string &network_name) const
{
    return mean_latency(network_name, [](const NetworkInferResult &result) { return result.overall_latency; });
}

InferResult::InferResult(std::vector<NetworkGroupInferResult> &&network_group_results_)
    : network_group_results(std::move(network_group_results_))
{}

const NetworkGroupInferResult *InferResult::find_group(const std::string &network_group_name) const
{
    // Linear search by name; when names repeat, the first group wins, and nullptr means no group
    // has the name.
    for (const auto &group : network_group_results) {
        if (group.network_group_name == network_group_name) {
            return &group;
        }
    }
    return nullptr;
}

void InferResult::initialize_measurements(const std::vector<std::reference_wrapper<kelzort::Device>> &devices)
{
    for (const auto &device : devices) {
        const std::string id = device.get().get_device_id();
        // Each device starts with empty slots. emplace leaves an existing entry alone, so a
        // repeated device ID keeps one slot.
        power_measurements.emplace(id, nullptr);
        current_measurements.emplace(id, nullptr);
        temp_measurements.emplace(id, nullptr);
    }
}

kelzo_status InferResult::set_power_measurement(const std::string &device_id,
                                                std::shared_ptr<LongPowerMeasurement> measurement)
{
    auto it = power_measurements.find(device_id);
    // Only a device registered by initialize_measurements is accepted; any other ID gives
    // KELZO_INVALID_ARGUMENT.
    CHECK(it != power_measurements.end(), KELZO_INVALID_ARGUMENT);
    it->second = std::move(measurement);
    return KELZO_SUCCESS;
}

kelzo_status InferResult::set_current_measurement(const std::string &device_id,
                                                  std::shared_ptr<LongPowerMeasurement> measurement)
{
    auto it = current_measurements.find(device_id);
    CHECK(it != current_measurements.end(), KELZO_INVALID_ARGUMENT);
    it->second = std::move(measurement);
    return KELZO_SUCCESS;
}

kelzo_status InferResult::set_temp_measurement(const std::string &device_id,
                                               std::shared_ptr<kelzort::AccumulatorResults> &&result)
{
    auto it = temp_measurements.find(device_id);
    CHECK(it != temp_measurements.end(), KELZO_INVALID_ARGUMENT);
    it->second = std::move(result);
    return KELZO_SUCCESS;
}

InferResult::MeasurementFailures InferResult::failures_of(const std::string &device_id) const
{
    const auto it = measurement_failures.find(device_id);
    // A device with no recorded failures gets a default-constructed MeasurementFailures.
    return (measurement_failures.end() == it) ? MeasurementFailures() : it->second;
}

kelzo_status InferResult::measurement_status() const
{
    for (const auto &entry : measurement_failures) {
        // For each device, power is checked before current and temperature; the first status that
        // is not success is returned.
        for (const auto status : {entry.second.power, entry.second.current, entry.second.temperature}) {
            if (KELZO_SUCCESS != status) {
                return status;
            }
        }
    }
    return KELZO_SUCCESS;
}

kelzo_status run_outcome(const kelzort::Expected<InferResult> &result)
{
    // A failed run reports its own status. Only a successful run falls through to the measurement
    // failures.
    return result ? result->measurement_status() : result.status();
}

kelzort::Expected<uint64_t> get_min_inferred_frames_count(const InferResult &result)
{
    // The minimum frame count over every network of every group. A network whose count cannot be
    // read ends the search with that status.
    uint64_t min_count = std::numeric_limits<uint32_t>::max();
    for (const auto &group : result.network_group_results) {
        for (const auto &entry : group.network_results) {
            TRY(count, group.frames_count(entry.first));
            min_count = std::min(min_count, count);
        }
    }
    return min_count;
}
