/*
 * Runs inference on one device, or on several physical devices behind a virtual device, with
 * optional power or current measurement and temperature measurement around it. Each path activates
 * the first network group unless a scheduler is used, builds the dataset, starts the measurements
 * and runs the inference. It then hands the devices to initialize_measurements, and only after
 * that ends each measurement and stores it in the InferResult. A failed end of a power or current
 * measurement, or a failed temperature reading, is kept in measurement_failures and does not fail
 * the run; other failures return their status.
 */
#include "run/run_activation.hpp"

#include "run/long_power_measurement.hpp"
#include "run/run_streaming.hpp"

#include "common/check.hpp"
#include "common/device_measurements.hpp"

#include <map>
#include <memory>
#include <new>

namespace {

enum class MeasurementKind { NONE, POWER, CURRENT };

// ENABLED always measures power, and AUTO measures power only when it is reported; otherwise
// measure_current picks current. For example, AUTO with power not reported and measure_current set
// gives CURRENT. The same options with power reported give POWER.
MeasurementKind choose_measurement_kind(const PowerMeasurementOptions &options, bool power_reported)
{
    if ((MeasurePowerMode::ENABLED == options.measure_power) ||
        ((MeasurePowerMode::AUTO == options.measure_power) && power_reported)) {
        return MeasurementKind::POWER;
    }
    return options.measure_current ? MeasurementKind::CURRENT : MeasurementKind::NONE;
}

kelzo_power_measurement_types_e measurement_type(MeasurementKind kind)
{
    // NONE also maps to POWER, but both callers rule NONE out before calling.
    return (MeasurementKind::CURRENT == kind) ? KELZO_POWER_MEASUREMENT_TYPES__CURRENT
                                              : KELZO_POWER_MEASUREMENT_TYPES__POWER;
}

template <typename T>
std::shared_ptr<T> make_shared_nothrow(T &&value)
{
    // An allocation failure yields a null pointer instead of an exception, and every caller checks
    // it with CHECK_NOT_NULL.
    return std::shared_ptr<T>(new (std::nothrow) T(std::move(value)));
}

// Ends a power or current measurement and puts it into the result. A failed end is the measurement's failure,
// kept in the result beside the run's figures, which stand.
kelzo_status collect_power_measurement(InferResult &result, const std::string &device_id,
                                       const std::shared_ptr<LongPowerMeasurement> &measurement, bool current)
{
    // Set before stop, so a measurement that fails to end still counts as taken.
    result.has_power_data = true;
    const auto status = measurement->stop();
    if (KELZO_SUCCESS != status) {
        spdlog::error("Failed stopping power measurement on device {} with status {}", device_id, status);
        // operator[] creates the device's entry on its first failure; its other fields stay at
        // success.
        auto &failures = result.measurement_failures[device_id];
        (current ? failures.current : failures.power) = status;
        // Returning success lets the caller go on to the other devices and to temperature.
        return KELZO_SUCCESS;
    }
    return current ? result.set_current_measurement(device_id, measurement)
                   : result.set_power_measurement(device_id, measurement);
}

// Ends a temperature measurement and puts its statistics into the result, with its failure when a reading failed.
kelzo_status collect_temperature_measurement(InferResult &result, const std::string &device_id,
                                             TemperatureMeasurement &measurement)
{
    // Sampling is ended before its data is copied into the shared result.
    measurement.stop_measurement();
    auto temp_measure_p = make_shared_nothrow(measurement.get_data());
    CHECK_NOT_NULL(temp_measure_p, KELZO_OUT_OF_HOST_MEMORY);
    CHECK_SUCCESS(result.set_temp_measurement(device_id, std::move(temp_measure_p)));
    // The statistics are stored even when a reading failed, and the failure is recorded beside
    // them.
    if (KELZO_SUCCESS != measurement.sampling_status()) {
        result.measurement_failures[device_id].temperature = measurement.sampling_status();
    }
    return KELZO_SUCCESS;
}

} // namespace

kelzort::Expected<InferResult> activate_and_run_single_device(kelzort::Device &device,
                                                              const ConfiguredNetworkGroups &network_groups,
                                                              const RunCommandParams &params)
{
    // A single device runs exactly one network group; any other count fails before anything is
    // activated.
    CHECK(1 == network_groups.size(), KELZO_INVALID_OPERATION,
          "Inference is not supported on QIMs with multiple network groups");
    // The activated group is held in a local until the function returns, so the group stays active
    // through the inference below.
    TRY(activated_network_group, network_groups[0]->activate(), "Failed activate network_group");
    TRY(dataset, create_dataset(network_groups, params));
    TRY(capabilities, device.get_capabilities());

    // Measurements start only after the dataset is built, so building it is outside the measured
    // span.
    const auto kind = choose_measurement_kind(params.power_options, capabilities.power_measurement);
    std::shared_ptr<LongPowerMeasurement> long_power_measurement_ptr;
    if (MeasurementKind::NONE != kind) {
        TRY(measurement, LongPowerMeasurement::start_measurement(device, KELZO_DVM_OPTIONS_AUTO, measurement_type(kind),
                                                                 params.power_options.sampling_period,
                                                                 params.power_options.averaging_factor));
        long_power_measurement_ptr = make_shared_nothrow(std::move(measurement));
        CHECK_NOT_NULL(long_power_measurement_ptr, KELZO_OUT_OF_HOST_MEMORY);
    }

    // Read only when asked for: a device without a temperature sensor runs as well.
    std::shared_ptr<TemperatureMeasurement> temp_measurement;
    if (params.measure_temp) {
        TRY(created, TemperatureMeasurement::create_shared(device));
        temp_measurement = std::move(created);
        CHECK_SUCCESS(temp_measurement->start_measurement(), "Failed to get chip's temperature");
    }

    auto inference = run_inference(network_groups, dataset, params);
    CHECK_EXPECTED(inference, "Error while running inference");
    auto result = inference.release();
    // The measurements are stored only after the result has been given its device.
    result.initialize_measurements({std::ref(device)});

    const std::string device_id = device.get_device_id();
    if (nullptr != long_power_measurement_ptr) {
        // params.power_options.measure_current, not kind, decides whether the measurement is
        // stored as current or as power.
        CHECK_SUCCESS(collect_power_measurement(result, device_id, long_power_measurement_ptr,
                                                params.power_options.measure_current));
    }
    if (params.measure_temp) {
        CHECK_SUCCESS(collect_temperature_measurement(result, device_id, *temp_measurement));
    }
    return result;
}

kelzort::Expected<InferResult> activate_and_run_vdevice(
    const std::vector<std::reference_wrapper<kelzort::Device>> &physical_devices, bool scheduler_enabled,
    const ConfiguredNetworkGroups &network_groups, const RunCommandParams &params)
{
    std::unique_ptr<kelzort::ActivatedNetworkGroup> activated_network_group;
    // With the scheduler enabled nothing is activated here; otherwise only the first group is.
    if (!scheduler_enabled) {
        CHECK(!network_groups.empty(), KELZO_INVALID_OPERATION, "No network group to activate");
        TRY(activated, network_groups[0]->activate());
        activated_network_group = std::move(activated);
    }
    TRY(dataset, create_dataset(network_groups, params), "Failed creating input dataset");

    // Power counts as reported only when every device reports it, so a single device without it
    // turns AUTO off for all. With no devices, the value stays true.
    bool power_reported = true;
    for (auto &device : physical_devices) {
        TRY(capabilities, device.get().get_capabilities(), "Failed getting device capabilities");
        if (!capabilities.power_measurement) {
            power_reported = false;
            break;
        }
    }
    const auto kind = choose_measurement_kind(params.power_options, power_reported);

    std::map<std::string, std::shared_ptr<LongPowerMeasurement>> power_measurements;
    // Each device gets its own measurement keyed by its device id, started in device order.
    if (MeasurementKind::NONE != kind) {
        for (auto &device : physical_devices) {
            const std::string device_id = device.get().get_device_id();
            TRY(measurement,
                LongPowerMeasurement::start_measurement(device.get(), KELZO_DVM_OPTIONS_AUTO, measurement_type(kind),
                                                        params.power_options.sampling_period,
                                                        params.power_options.averaging_factor),
                "Failed starting power measurement on device {}", device_id);
            auto long_power_measurement_p = make_shared_nothrow(std::move(measurement));
            CHECK_NOT_NULL(long_power_measurement_p, KELZO_OUT_OF_HOST_MEMORY);
            power_measurements.emplace(device_id, std::move(long_power_measurement_p));
        }
    }

    std::map<std::string, std::shared_ptr<TemperatureMeasurement>> temp_measurements;
    if (params.measure_temp) {
        for (auto &device : physical_devices) {
            const std::string device_id = device.get().get_device_id();
            TRY(temp_measurement, TemperatureMeasurement::create_shared(device.get()));
            CHECK_SUCCESS(temp_measurement->start_measurement(), "Failed starting temperature measurement on device {}",
                          device_id);
            temp_measurements.emplace(device_id, std::move(temp_measurement));
        }
    }

    auto inference = run_inference(network_groups, dataset, params);
    CHECK_EXPECTED(inference, "Error failed running inference");
    auto result = inference.release();
    result.initialize_measurements(physical_devices);

    // Every device's measurement is ended, also after another one failed.
    kelzo_status failed_status = KELZO_SUCCESS;
    // A failure is logged and remembered while the loop goes on, so every started measurement is
    // ended. The last failure's status is the one returned.
    for (auto &entry : power_measurements) {
        const auto status =
            collect_power_measurement(result, entry.first, entry.second, params.power_options.measure_current);
        if (KELZO_SUCCESS != status) {
            spdlog::error("Failed setting power measurement to inference result with status {}", status);
            failed_status = status;
        }
    }
    CHECK_SUCCESS(failed_status);
    // Temperature collection returns at the first device whose collection fails.
    for (auto &entry : temp_measurements) {
        CHECK_SUCCESS(collect_temperature_measurement(result, entry.first, *entry.second));
    }
    return result;
}
