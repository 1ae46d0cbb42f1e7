/*
 * Simulates one device's power sensor: single readings come straight from the steady sensor
 * values, gated by the capabilities, and a long measurement is just a count of elapsed sample
 * intervals. `set` configures one of four buffers while stopped; `start` needs at least one
 * configured buffer, fixes the interval and starts the clock; `get` reports the samples since that
 * buffer was last cleared, all carrying the steady value; `stop` freezes the count. One mutex
 * guards the buffers and the run state, and argument checks are done before taking it.
 */
#include "sim/control/power_sensor.hpp"

#include <limits>

namespace kelzort {
namespace sim {
namespace {

// Both tables are indexed by the enumeration's numeric value; the lookups below return 0 past
// their ends.
constexpr std::array<uint32_t, 8> SAMPLING_PERIODS_US = {140, 204, 332, 588, 1100, 2116, 4156, 8244};
constexpr std::array<uint32_t, 8> AVERAGING_COUNTS = {1, 4, 16, 64, 128, 256, 512, 1024};

bool is_valid_dvm(kelzo_dvm_options_e dvm)
{
    // AUTO is accepted on its own, and the others only inside the contiguous range from VDD_CORE
    // to OVERCURRENT_PROTECTION.
    return (KELZO_DVM_OPTIONS_AUTO == dvm) ||
           ((dvm >= KELZO_DVM_OPTIONS_VDD_CORE) && (dvm <= KELZO_DVM_OPTIONS_OVERCURRENT_PROTECTION));
}

bool is_valid_buffer(kelzo_measurement_buffer_index_e index)
{
    return (index >= KELZO_MEASUREMENT_BUFFER_INDEX_0) && (index <= KELZO_MEASUREMENT_BUFFER_INDEX_3);
}

} // namespace

PowerSensor::PowerSensor(const SensorReadings &sensors, const CapabilitiesDescription &capabilities, NowFunction now)
    : m_sensors(sensors), m_capabilities(capabilities), m_now(std::move(now))
{}

uint32_t PowerSensor::sampling_period_us(kelzo_sampling_period_e period)
{
    const auto index = static_cast<uint32_t>(period);
    // For example, index 2 gives 332 µs, while an index of 8 or more gives 0, which start rejects.
    return (index < SAMPLING_PERIODS_US.size()) ? SAMPLING_PERIODS_US[index] : 0;
}

uint32_t PowerSensor::averaging_count(kelzo_averaging_factor_e factor)
{
    const auto index = static_cast<uint32_t>(factor);
    return (index < AVERAGING_COUNTS.size()) ? AVERAGING_COUNTS[index] : 0;
}

Expected<float> PowerSensor::value_of(kelzo_dvm_options_e dvm, kelzo_power_measurement_types_e type) const
{
    if (!is_valid_dvm(dvm)) {
        return KELZO_INVALID_ARGUMENT;
    }
    switch (type) {
    case KELZO_POWER_MEASUREMENT_TYPES__AUTO:
    case KELZO_POWER_MEASUREMENT_TYPES__POWER:
        // AUTO reads the same value as POWER.
        return m_capabilities.power ? Expected<float>(m_sensors.power) : Expected<float>(KELZO_NOT_SUPPORTED);
    case KELZO_POWER_MEASUREMENT_TYPES__CURRENT:
        return m_capabilities.current ? Expected<float>(m_sensors.current) : Expected<float>(KELZO_NOT_SUPPORTED);
    case KELZO_POWER_MEASUREMENT_TYPES__SHUNT_VOLTAGE:
    case KELZO_POWER_MEASUREMENT_TYPES__BUS_VOLTAGE: {
        // The voltages come from the same monitor that gives power or current.
        if (!m_capabilities.power && !m_capabilities.current) {
            return KELZO_NOT_SUPPORTED;
        }
        // The bus and shunt voltages are chosen by type, once either capability is present.
        return (KELZO_POWER_MEASUREMENT_TYPES__BUS_VOLTAGE == type) ? m_sensors.bus_voltage : m_sensors.shunt_voltage;
    }
    }
    // Reached only for a type value outside the listed cases.
    return KELZO_INVALID_ARGUMENT;
}

Expected<float> PowerSensor::reading(kelzo_dvm_options_e dvm, kelzo_power_measurement_types_e type) const
{
    return value_of(dvm, type);
}

kelzo_status PowerSensor::set(kelzo_measurement_buffer_index_e buffer_index, kelzo_dvm_options_e dvm,
                              kelzo_power_measurement_types_e type)
{
    // The buffer, dvm and type are validated before the lock is taken, so a bad argument is
    // reported even while a measurement runs.
    if (!is_valid_buffer(buffer_index)) {
        return KELZO_INVALID_ARGUMENT;
    }
    const auto value = value_of(dvm, type);
    if (!value) {
        return value.status();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_running) {
        return KELZO_INVALID_OPERATION;
    }
    auto &buffer = m_buffers[buffer_index];
    buffer.configured = true;
    buffer.type = type;
    // The baseline is the current sample count, so a buffer configured after a stop shows none of
    // that earlier window's samples; start resets it to 0 anyway.
    buffer.cleared_samples = samples_taken();
    return KELZO_SUCCESS;
}

kelzo_status PowerSensor::start(kelzo_averaging_factor_e averaging_factor, kelzo_sampling_period_e sampling_period)
{
    const auto period_us = sampling_period_us(sampling_period);
    const auto count = averaging_count(averaging_factor);
    // A zero from either lookup means the enumeration value was out of range.
    if ((0 == period_us) || (0 == count)) {
        return KELZO_INVALID_ARGUMENT;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_running) {
        return KELZO_INVALID_OPERATION;
    }
    bool any_configured = false;
    for (auto &buffer : m_buffers) {
        any_configured = any_configured || buffer.configured;
        // Every baseline goes back to 0 because the sample count restarts with the new start time.
        buffer.cleared_samples = 0;
    }
    if (!any_configured) {
        return KELZO_INVALID_OPERATION;
    }
    // For example, 332 µs × 4 averaged sub-samples gives one sample every 1328 µs.
    m_sample_interval = std::chrono::microseconds(static_cast<uint64_t>(period_us) * count);
    m_start_time = m_now();
    // m_started stays true after stop, so counts remain readable up to m_stop_time.
    m_started = true;
    m_running = true;
    return KELZO_SUCCESS;
}

uint64_t PowerSensor::samples_taken() const
{
    if (!m_started) {
        return 0;
    }
    // While running, the count grows with the clock; after a stop, it is frozen at the stop time.
    const auto end = m_running ? m_now() : m_stop_time;
    if (end <= m_start_time) {
        return 0;
    }
    // Durations divide as integers: after 10 ms with a 1328 µs interval, 10000 / 1328 gives 7
    // samples.
    return static_cast<uint64_t>((end - m_start_time) / m_sample_interval);
}

Expected<kelzo_power_measurement_data_t> PowerSensor::get(kelzo_measurement_buffer_index_e buffer_index,
                                                          bool should_clear)
{
    if (!is_valid_buffer(buffer_index)) {
        return KELZO_INVALID_ARGUMENT;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    auto &buffer = m_buffers[buffer_index];
    if (!buffer.configured) {
        return KELZO_INVALID_OPERATION;
    }
    const auto taken = samples_taken();
    // Guarded so that a baseline above the count gives 0 rather than a wrapped unsigned value.
    const uint64_t fresh = (taken > buffer.cleared_samples) ? (taken - buffer.cleared_samples) : 0;
    if (should_clear) {
        // Clearing moves the baseline even when nothing was fresh.
        buffer.cleared_samples = taken;
    }

    kelzo_power_measurement_data_t data{};
    // With no fresh samples, a zeroed record is returned before the sensor is read.
    if (0 == fresh) {
        return data;
    }
    const auto value = value_of(KELZO_DVM_OPTIONS_AUTO, buffer.type);
    if (!value) {
        return value.status();
    }
    // The sensor values are steady, so the average, minimum and maximum are the same value.
    data.average_value = *value;
    data.min_value = *value;
    data.max_value = *value;
    // The interval in milliseconds, for example 1328 µs gives 1.328.
    data.average_time_value_milliseconds = std::chrono::duration<float, std::milli>(m_sample_interval).count();
    data.total_number_of_samples =
        static_cast<uint32_t>(std::min<uint64_t>(fresh, std::numeric_limits<uint32_t>::max()));
    return data;
}

kelzo_status PowerSensor::stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stopping when nothing is running still succeeds and leaves the stop time unchanged.
    if (m_running) {
        m_stop_time = m_now();
        m_running = false;
    }
    return KELZO_SUCCESS;
}

} // namespace sim
} // namespace kelzort
