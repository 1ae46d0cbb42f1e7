// "measure-power": one power reading, or the device's own sampling over a duration. Also the long
// measurement and the sampling options that run and benchmark share.
#ifndef KELZORTCLI_POWER_MEASUREMENT_COMMAND_HPP
#define KELZORTCLI_POWER_MEASUREMENT_COMMAND_HPP

#include "device_command.hpp"

#include "kelzort/expected.hpp"
#include "kelzort/types.h"

#include <cstdint>
#include <string>

// A power (or current, or voltage) measurement that the device samples and averages by itself between
// start_measurement and stop. Holds no device state: whoever started one must call stop, once.
class LongPowerMeasurement final {
public:
    // Sampling period in microseconds and averaging factor as a count, each one of the sensor's eight values.
    static kelzort::Expected<LongPowerMeasurement> start_measurement(kelzort::Device &device, kelzo_dvm_options_e dvm,
                                                                     kelzo_power_measurement_types_e measurement_type,
                                                                     uint32_t sampling_period,
                                                                     uint32_t averaging_factor);
    // Stops the device's measurement and reads its results into data and unit.
    kelzo_status stop();

    // The unit of a measurement type ("mV", "W" or "mA"); 61 and a message on standard error otherwise.
    static kelzort::Expected<std::string> measurement_unit(kelzo_power_measurement_types_e measurement_type);

    kelzo_power_measurement_types_e measurement_type() const { return m_measurement_type; }

    // Filled by a successful stop.
    kelzo_power_measurement_data_t data;
    std::string unit;

private:
    LongPowerMeasurement(kelzort::Device &device, kelzo_power_measurement_types_e measurement_type);

    kelzort::Device *m_device; // not owned
    kelzo_power_measurement_types_e m_measurement_type;
};

// Default 1100 (microseconds); only the sensor's periods are accepted.
void init_sampling_period_option(CLI::Option *option);
// Default 256; only the sensor's averaging factors are accepted.
void init_averaging_factor_option(CLI::Option *option);
// Names of the enumerations; default "AUTO".
void init_dvm_option(CLI::Option *option);
void init_measurement_type_option(CLI::Option *option);

class PowerMeasurementSubcommand : public DeviceCommand {
public:
    explicit PowerMeasurementSubcommand(CLI::App &parent_app);

protected:
    kelzo_status execute_on_device(kelzort::Device &device) override;

private:
    kelzo_status single_reading(kelzort::Device &device);
    kelzo_status measure_over_duration(kelzort::Device &device);

    kelzo_dvm_options_e m_dvm;
    kelzo_power_measurement_types_e m_measurement_type;
    uint32_t m_sampling_period;
    uint32_t m_averaging_factor;
    uint32_t m_duration; // seconds; 0 takes one reading
};

#endif
