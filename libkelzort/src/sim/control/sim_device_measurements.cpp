// Sensors of a simulated device. Each operation asks the faults first and is journalled.
#include "sim/control/sim_device.hpp"
#include "sim/control/sim_operation.hpp"

namespace kelzort {
namespace sim {

// Checks the fault and writes the journal by hand instead of through journaled, so the journal
// gets the status before the early return and failed calls are recorded too.
Expected<Device::Capabilities> SimDevice::get_capabilities()
{
    const auto status = check_fault(m_description, "get_capabilities");
    journal(m_description.id, "get_capabilities", nlohmann::ordered_json::object(), status);
    if (KELZO_SUCCESS != status) {
        return status;
    }
    const auto &caps = m_description.capabilities;
    // All three flags are copied from the device description, so the answer never changes while
    // the device is open.
    return Capabilities{caps.power, caps.current, caps.temperature};
}

Expected<float> SimDevice::power_measurement(kelzo_dvm_options_e dvm, kelzo_power_measurement_types_e measurement_type)
{
    // The power-sensor calls each hand their arguments to m_power_sensor. Ordering rules, such as
    // set before start or get after start, are left to that sensor; these wrappers add only the
    // journal entry and the fault check.
    return journaled(m_description, "power_measurement", {{"dvm", dvm}, {"type", measurement_type}},
                     [&] { return m_power_sensor.reading(dvm, measurement_type); });
}

kelzo_status SimDevice::set_power_measurement(kelzo_measurement_buffer_index_e buffer_index, kelzo_dvm_options_e dvm,
                                              kelzo_power_measurement_types_e measurement_type)
{
    return journaled(m_description, "set_power_measurement",
                     {{"buffer_index", buffer_index}, {"dvm", dvm}, {"type", measurement_type}},
                     [&] { return m_power_sensor.set(buffer_index, dvm, measurement_type); });
}

kelzo_status SimDevice::start_power_measurement(kelzo_averaging_factor_e averaging_factor,
                                                kelzo_sampling_period_e sampling_period)
{
    return journaled(m_description, "start_power_measurement",
                     {{"averaging_factor", averaging_factor}, {"sampling_period", sampling_period}},
                     [&] { return m_power_sensor.start(averaging_factor, sampling_period); });
}

Expected<kelzo_power_measurement_data_t> SimDevice::get_power_measurement(kelzo_measurement_buffer_index_e buffer_index,
                                                                          bool should_clear)
{
    return journaled(m_description, "get_power_measurement",
                     {{"buffer_index", buffer_index}, {"should_clear", should_clear}},
                     [&] { return m_power_sensor.get(buffer_index, should_clear); });
}

kelzo_status SimDevice::stop_power_measurement()
{
    // Stopping is passed straight to the sensor, with no check here that a measurement was
    // started.
    return journaled(m_description, "stop_power_measurement", nlohmann::ordered_json::object(),
                     [&] { return m_power_sensor.stop(); });
}

Expected<kelzo_chip_temperature_info_t> SimDevice::get_chip_temperature()
{
    // A status from check_fault wins over the capability check. A device without the temperature
    // capability reports KELZO_NOT_SUPPORTED only when check_fault succeeds.
    auto status = check_fault(m_description, "get_chip_temperature");
    if ((KELZO_SUCCESS == status) && !m_description.capabilities.temperature) {
        status = KELZO_NOT_SUPPORTED;
    }
    // The journal records the final status, including KELZO_NOT_SUPPORTED, before the early
    // return.
    journal(m_description.id, "get_chip_temperature", nlohmann::ordered_json::object(), status);
    if (KELZO_SUCCESS != status) {
        return status;
    }
    // The readings are fixed values from the description, so repeated calls return the same
    // temperatures and sample count.
    kelzo_chip_temperature_info_t info{};
    info.ts0_temperature = m_description.sensors.ts0_temperature;
    info.ts1_temperature = m_description.sensors.ts1_temperature;
    info.sample_count = m_description.sensors.temperature_sample_count;
    return info;
}

} // namespace sim
} // namespace kelzort
