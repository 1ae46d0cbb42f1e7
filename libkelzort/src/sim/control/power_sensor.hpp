// The simulated power sensor of one device: single readings and the device-side long measurement.
// Readings are the description's steady sensor values; the long measurement counts the samples that the
// steady clock says were taken, one every sampling period times averaging factor.
#ifndef KELZORT_SIM_POWER_SENSOR_HPP
#define KELZORT_SIM_POWER_SENSOR_HPP

#include "kelzort/expected.hpp"
#include "kelzort/types.h"
#include "state/device_description.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kelzort {
namespace sim {

class PowerSensor final {
public:
    using Clock = std::chrono::steady_clock;
    using NowFunction = std::function<Clock::time_point()>;

    // `now` lets tests drive the clock.
    PowerSensor(const SensorReadings &sensors, const CapabilitiesDescription &capabilities,
                NowFunction now = &Clock::now);

    Expected<float> reading(kelzo_dvm_options_e dvm, kelzo_power_measurement_types_e type) const;
    kelzo_status set(kelzo_measurement_buffer_index_e buffer_index, kelzo_dvm_options_e dvm,
                     kelzo_power_measurement_types_e type);
    kelzo_status start(kelzo_averaging_factor_e averaging_factor, kelzo_sampling_period_e sampling_period);
    Expected<kelzo_power_measurement_data_t> get(kelzo_measurement_buffer_index_e buffer_index, bool should_clear);
    kelzo_status stop();

    // Microseconds of one sensor sample, or 0 for a value outside the enumeration.
    static uint32_t sampling_period_us(kelzo_sampling_period_e period);
    // Sub-samples averaged into one sample, or 0 for a value outside the enumeration.
    static uint32_t averaging_count(kelzo_averaging_factor_e factor);

private:
    struct Buffer {
        bool configured = false;
        kelzo_power_measurement_types_e type = KELZO_POWER_MEASUREMENT_TYPES__AUTO;
        uint64_t cleared_samples = 0; // samples of the current window already handed out with clearing
    };

    // Status 2 for values outside the enumerations, 60 when the device has no sensor for the type.
    Expected<float> value_of(kelzo_dvm_options_e dvm, kelzo_power_measurement_types_e type) const;
    // Samples taken since the last start, up to now or to the stop.
    uint64_t samples_taken() const;

    const SensorReadings m_sensors;
    const CapabilitiesDescription m_capabilities;
    const NowFunction m_now;

    mutable std::mutex m_mutex;
    std::array<Buffer, 4> m_buffers{};
    bool m_started = false;
    bool m_running = false;
    Clock::time_point m_start_time{};
    Clock::time_point m_stop_time{};
    Clock::duration m_sample_interval{};
};

} // namespace sim
} // namespace kelzort

#endif
