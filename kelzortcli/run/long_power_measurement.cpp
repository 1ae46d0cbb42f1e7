/*
 * Starts and ends a measurement that the device samples and averages by itself. start_measurement
 * checks the period and factor against the sensor's tables, ends any measurement left running,
 * configures buffer 0 and starts sampling. stop ends the sampling, reads buffer 0 into data and
 * sets unit from the measurement type. Each failure is written to standard error and returned as
 * the status.
 */
#include "run/long_power_measurement.hpp"

#include "common/status_format.hpp"
#include "kelzort/power_measurement.h"

#include <iostream>

namespace {

// Searches the eight-entry table for the value and writes its index to position, only on a match.
// For example, 1100 sits at index 4 of SAMPLING_PERIODS_US, so position becomes 4.
bool position_of(const std::array<uint32_t, 8> &table, uint32_t value, uint32_t &position)
{
    for (uint32_t i = 0; i < table.size(); ++i) {
        if (table[i] == value) {
            position = i;
            return true;
        }
    }
    return false;
}

} // namespace

// data is value-initialized, so it holds defined zeros until a successful stop fills it.
LongPowerMeasurement::LongPowerMeasurement(kelzort::Device &device, kelzo_power_measurement_types_e measurement_type)
    : data{}, m_device(&device), m_measurement_type(measurement_type)
{}

kelzort::Expected<std::string> LongPowerMeasurement::measurement_unit(kelzo_power_measurement_types_e measurement_type)
{
    switch (measurement_type) {
    case KELZO_POWER_MEASUREMENT_TYPES__SHUNT_VOLTAGE:
    case KELZO_POWER_MEASUREMENT_TYPES__BUS_VOLTAGE:
        return std::string("mV");
    case KELZO_POWER_MEASUREMENT_TYPES__POWER:
    // AUTO is reported in watts, like POWER.
    case KELZO_POWER_MEASUREMENT_TYPES__AUTO:
        return std::string("W");
    case KELZO_POWER_MEASUREMENT_TYPES__CURRENT:
        return std::string("mA");
    }
    // Reached for any value outside the listed enumerators.
    std::cerr << "Failed to get power measurement units of type " << static_cast<int32_t>(measurement_type)
              << std::endl;
    return KELZO_NOT_FOUND;
}

kelzort::Expected<LongPowerMeasurement> LongPowerMeasurement::start_measurement(
    kelzort::Device &device, kelzo_dvm_options_e dvm, kelzo_power_measurement_types_e measurement_type,
    uint32_t sampling_period, uint32_t averaging_factor)
{
    // Both values are checked before the device is touched, so a rejected option leaves any
    // running measurement as it was. Each table position is cast to the runtime's enumerator
    // below. With the defaults 1100 and 256, these are positions 4 and 5.
    uint32_t period = 0;
    if (!position_of(SAMPLING_PERIODS_US, sampling_period, period)) {
        std::cerr << "Failed to parse sampling period: " << sampling_period << std::endl;
        return KELZO_NOT_FOUND;
    }
    uint32_t factor = 0;
    if (!position_of(AVERAGING_FACTORS, averaging_factor, factor)) {
        std::cerr << "Failed to parse averaging factor: " << averaging_factor << std::endl;
        return KELZO_NOT_FOUND;
    }

    // A measurement left running on the device is ended first.
    auto status = kelzo_stop_power_measurement(&device);
    if (KELZO_SUCCESS != status) {
        std::cerr << "Failed initial power measurement stop, status " << status << std::endl;
        return status;
    }
    // Buffer 0 is the one stop reads back, so the two calls must name the same buffer.
    status = kelzo_set_power_measurement(&device, KELZO_MEASUREMENT_BUFFER_INDEX_0, dvm, measurement_type);
    if (KELZO_SUCCESS != status) {
        std::cerr << "Failed to set power measurement parameters, status " << status << std::endl;
        return status;
    }
    status = kelzo_start_power_measurement(&device, static_cast<kelzo_averaging_factor_e>(factor),
                                           static_cast<kelzo_sampling_period_e>(period));
    if (KELZO_SUCCESS != status) {
        std::cerr << "Failed to start power measurement, status " << status << std::endl;
        return status;
    }
    return LongPowerMeasurement(device, measurement_type);
}

kelzo_status LongPowerMeasurement::stop()
{
    auto status = kelzo_stop_power_measurement(m_device);
    if (KELZO_SUCCESS != status) {
        std::cerr << "Failed to stop power measurement, status " << status << std::endl;
        return status;
    }
    status = kelzo_get_power_measurement(m_device, KELZO_MEASUREMENT_BUFFER_INDEX_0, true, &data);
    if (KELZO_SUCCESS != status) {
        std::cerr << "Failed to get power measurement results, status " << status << std::endl;
        return status;
    }
    // The unit is looked up only after data was read. A failure here leaves data filled but unit
    // unchanged.
    auto measured_unit = measurement_unit(m_measurement_type);
    if (!measured_unit) {
        return measured_unit.status();
    }
    unit = measured_unit.release();
    return KELZO_SUCCESS;
}
