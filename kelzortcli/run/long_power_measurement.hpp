// A power, current or voltage measurement that the device samples and averages over a run.
#ifndef KELZORTCLI_LONG_POWER_MEASUREMENT_HPP
#define KELZORTCLI_LONG_POWER_MEASUREMENT_HPP

#include "kelzort/device.hpp"
#include "kelzort/expected.hpp"
#include "kelzort/types.h"

#include <array>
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

    // The sensor's sampling periods (microseconds) and averaging factors; a value's position is the runtime's
    // enumerator for it.
    static constexpr std::array<uint32_t, 8> SAMPLING_PERIODS_US = {140, 204, 332, 588, 1100, 2116, 4156, 8244};
    static constexpr std::array<uint32_t, 8> AVERAGING_FACTORS = {1, 4, 16, 64, 128, 256, 512, 1024};

    // Filled by a successful stop.
    kelzo_power_measurement_data_t data;
    std::string unit;

private:
    LongPowerMeasurement(kelzort::Device &device, kelzo_power_measurement_types_e measurement_type);

    kelzort::Device *m_device; // not owned
    kelzo_power_measurement_types_e m_measurement_type;
};

#endif
