/*
 * Defines the measure-power subcommand and the option setups shared with other commands. These
 * setups restrict the sampling period and averaging factor to the sensor's tables and map DVM and
 * measurement type names to enumerators. The constructor binds each option to a member.
 * execute_on_device then takes one instant reading when no duration was given. Otherwise it starts
 * a device-side LongPowerMeasurement, sleeps until a monotonic deadline, stops it and prints its
 * statistics.
 */
#include "run/power_measurement_command.hpp"

#include "cli_extensions.hpp"
#include "run/long_power_measurement.hpp"

#include "common/status_format.hpp"

#include "kelzort/power_measurement.h"

#include <array>
#include <chrono>
#include <iostream>
#include <limits>
#include <set>
#include <thread>

namespace {

constexpr uint32_t DEFAULT_SAMPLING_PERIOD_US = 1100;
constexpr uint32_t DEFAULT_AVERAGING_FACTOR = 256;

// CLI::IsMember takes a set, so each table is copied into one; a value outside it is rejected
// while parsing.
std::set<uint32_t> as_set(const std::array<uint32_t, 8> &table) { return {table.begin(), table.end()}; }

// Now plus the duration on the monotonic clock, saturating instead of wrapping.
std::chrono::steady_clock::time_point deadline_after(uint32_t seconds)
{
    using namespace std::chrono;
    // Works in signed nanoseconds. For 10 seconds, span is 10,000,000,000. When now plus span
    // would pass the largest int64, the deadline is clamped to that largest value. Even 4294967295
    // seconds times 10^9 fits in an int64, so span itself cannot overflow.
    const int64_t now = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    const int64_t span = static_cast<int64_t>(seconds) * 1000000000LL;
    const int64_t max = std::numeric_limits<int64_t>::max();
    const int64_t deadline = (now > (max - span)) ? max : (now + span);
    return steady_clock::time_point(duration_cast<steady_clock::duration>(nanoseconds(deadline)));
}

} // namespace

// --- options ---

void init_sampling_period_option(CLI::Option *option)
{
    // The default is in microseconds, like the table, and is itself one of the table's values.
    option->default_val(DEFAULT_SAMPLING_PERIOD_US)
        ->transform(CLI::IsMember(as_set(LongPowerMeasurement::SAMPLING_PERIODS_US)));
}

void init_averaging_factor_option(CLI::Option *option)
{
    option->default_val(DEFAULT_AVERAGING_FACTOR)
        ->transform(CLI::IsMember(as_set(LongPowerMeasurement::AVERAGING_FACTORS)));
}

void init_dvm_option(CLI::Option *option)
{
    option->transform(EnumTransformer<kelzo_dvm_options_e>({
        {"AUTO", KELZO_DVM_OPTIONS_AUTO},
        {"VDD_CORE", KELZO_DVM_OPTIONS_VDD_CORE},
        {"VDD_IO", KELZO_DVM_OPTIONS_VDD_IO},
        {"MIPI_AVDD", KELZO_DVM_OPTIONS_MIPI_AVDD},
        {"MIPI_AVDD_H", KELZO_DVM_OPTIONS_MIPI_AVDD_H},
        {"USB_AVDD_IO", KELZO_DVM_OPTIONS_USB_AVDD_IO},
        {"VDD_TOP", KELZO_DVM_OPTIONS_VDD_TOP},
        {"USB_AVDD_IO_HV", KELZO_DVM_OPTIONS_USB_AVDD_IO_HV},
        {"AVDD_H", KELZO_DVM_OPTIONS_AVDD_H},
        {"SDIO_VDD_IO", KELZO_DVM_OPTIONS_SDIO_VDD_IO},
        {"OVERCURRENT_PROTECTION", KELZO_DVM_OPTIONS_OVERCURRENT_PROTECTION},
    }));
    option->default_val("AUTO");
}

void init_measurement_type_option(CLI::Option *option)
{
    option->transform(EnumTransformer<kelzo_power_measurement_types_e>({
        {"AUTO", KELZO_POWER_MEASUREMENT_TYPES__AUTO},
        {"SHUNT_VOLTAGE", KELZO_POWER_MEASUREMENT_TYPES__SHUNT_VOLTAGE},
        {"BUS_VOLTAGE", KELZO_POWER_MEASUREMENT_TYPES__BUS_VOLTAGE},
        {"POWER", KELZO_POWER_MEASUREMENT_TYPES__POWER},
        {"CURRENT", KELZO_POWER_MEASUREMENT_TYPES__CURRENT},
    }));
    option->default_val("AUTO");
}

// --- the command ---

PowerMeasurementSubcommand::PowerMeasurementSubcommand(CLI::App &parent_app)
    : DeviceCommand(parent_app.add_subcommand("measure-power", "Measures power consumption")),
      m_dvm(static_cast<kelzo_dvm_options_e>(0)), m_measurement_type(static_cast<kelzo_power_measurement_types_e>(0)),
      m_sampling_period(0), m_averaging_factor(0), m_duration(0)
{
    // m_duration stays 0 unless the option is given, and 0 selects the single reading in
    // execute_on_device.
    auto *duration = app->add_option("--duration", m_duration, "The duration in seconds to measure power consumption")
                         ->check(CLI::PositiveNumber);
    auto *sampling_period = app->add_option("--sampling-period", m_sampling_period, "Sampling Period");
    init_sampling_period_option(sampling_period);
    // Period and factor only shape a sampled measurement, so each is accepted only together with
    // --duration.
    sampling_period->needs(duration);
    auto *averaging_factor = app->add_option("--averaging-factor", m_averaging_factor, "Averaging Factor");
    init_averaging_factor_option(averaging_factor);
    averaging_factor->needs(duration);
    init_dvm_option(app->add_option(
        "--dvm", m_dvm,
        "DVM type. \nWhich DVM will be measured. Default (AUTO) will be different according to the board: \n"
        "Default (AUTO) for EVB is an approximation to the total power consumption of the chip in PCIe setups. \n"
        "It sums VDD_CORE, MIPI_AVDD and AVDD_H. Only POWER can measured with this option. \n"
        "Default (AUTO) for platforms supporting current monitoring (such as M.2 and mPCIe): "
        "OVERCURRENT_PROTECTION"));
    init_measurement_type_option(app->add_option("--type", m_measurement_type, "Power Measurement type"));
}

kelzo_status PowerMeasurementSubcommand::execute_on_device(kelzort::Device &device)
{
    // The chosen path prints its own message. This adds a summary line with the same status.
    const auto status = (0 == m_duration) ? single_reading(device) : measure_over_duration(device);
    if (KELZO_SUCCESS != status) {
        std::cerr << "Failed power measurement, status " << status << std::endl;
    }
    return status;
}

kelzo_status PowerMeasurementSubcommand::single_reading(kelzort::Device &device)
{
    float value = 0;
    // One instant reading taken by the runtime, without starting a sampled measurement. The
    // measurement type decides the unit printed.
    const auto status = kelzo_power_measurement(&device, m_dvm, m_measurement_type, &value);
    if (KELZO_SUCCESS != status) {
        std::cerr << "Failed to get power measurement results, status " << status << std::endl;
        return status;
    }
    const auto unit = LongPowerMeasurement::measurement_unit(m_measurement_type);
    // An unknown type returns before printing, even though the reading itself succeeded.
    if (!unit) {
        return unit.status();
    }
    std::cout << "Current power consumption (" << *unit << "): " << value << std::endl;
    return KELZO_SUCCESS;
}

kelzo_status PowerMeasurementSubcommand::measure_over_duration(kelzort::Device &device)
{
    // Fails before any sleeping when the period or factor is not in the sensor's tables or the
    // device rejects the setup.
    auto measurement = LongPowerMeasurement::start_measurement(device, m_dvm, m_measurement_type, m_sampling_period,
                                                               m_averaging_factor);
    if (!measurement) {
        return measurement.status();
    }

    const auto deadline = deadline_after(m_duration);
    // sleep_until may return early, so the loop sleeps again until the monotonic clock has reached
    // the deadline.
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_until(deadline);
    }

    // data and unit are filled only when stop returns success, so nothing is printed after a
    // failure.
    const auto status = measurement->stop();
    if (KELZO_SUCCESS != status) {
        return status;
    }
    const auto &data = measurement->data;
    const auto &unit = measurement->unit;
    std::cout << "Measuring power consumption over " << m_duration << " seconds:" << std::endl;
    std::cout << "Total samples: " << data.total_number_of_samples << std::endl;
    std::cout << "Max value (" << unit << "): " << data.max_value << std::endl;
    std::cout << "Min value (" << unit << "): " << data.min_value << std::endl;
    std::cout << "Average value (" << unit << "): " << data.average_value << std::endl;
    std::cout << "Average time per sample (ms): " << data.average_time_value_milliseconds << std::endl;
    return KELZO_SUCCESS;
}
