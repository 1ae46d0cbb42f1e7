// "measure-power": one power reading, or the device's own sampling over a duration. Also the sampling
// options that run and benchmark share.
#ifndef KELZORTCLI_POWER_MEASUREMENT_COMMAND_HPP
#define KELZORTCLI_POWER_MEASUREMENT_COMMAND_HPP

#include "device_command.hpp"

#include "kelzort/types.h"

#include <cstdint>

namespace CLI {
class Option;
}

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
