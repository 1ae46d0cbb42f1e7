/*
 * Drives PowerSensor on a clock the fixture owns, and then the C power and temperature functions
 * of a simulated Device described in JSON. The sensor reads its values from SensorReadings,
 * refuses types its capabilities lack, and counts averaged samples only when the test moves m_now.
 * Calls must come in order: set a buffer, then start, then get that buffer, then stop. Stop
 * succeeds even when nothing runs. The device tests check that sensor values, capabilities and
 * injected fault statuses from the JSON come back through the handle.
 */
#include "sim/control/power_sensor.hpp"

#include "kelzort/device.hpp"
#include "kelzort/power_measurement.h"
#include "sim_test_env.hpp"

#include <gtest/gtest.h>

#include <chrono>

using kelzort::sim::PowerSensor;
using namespace std::chrono_literals;

namespace {

class PowerSensorTest : public ::testing::Test {
protected:
    // A default CapabilitiesDescription allows every reading. The clock lambda captures this, so
    // the sensor sees each change to m_now and must not outlive the fixture.
    PowerSensor make(const kelzort::sim::CapabilitiesDescription &caps = {})
    {
        return PowerSensor(m_sensors, caps, [this] { return m_now; });
    }

    kelzort::sim::SensorReadings m_sensors;
    // Simulated time moves only when a test advances this value.
    PowerSensor::Clock::time_point m_now{1000s};
};

} // namespace

TEST_F(PowerSensorTest, SingleReadingsFollowTheTypeAndTheCapabilities)
{
    const auto all = make();
    // The AUTO type answers with the power value, the same 1.485 that VDD_CORE power gives.
    EXPECT_FLOAT_EQ(1.485f, *all.reading(KELZO_DVM_OPTIONS_AUTO, KELZO_POWER_MEASUREMENT_TYPES__AUTO));
    EXPECT_FLOAT_EQ(1.485f, *all.reading(KELZO_DVM_OPTIONS_VDD_CORE, KELZO_POWER_MEASUREMENT_TYPES__POWER));
    EXPECT_FLOAT_EQ(450.0f, *all.reading(KELZO_DVM_OPTIONS_AUTO, KELZO_POWER_MEASUREMENT_TYPES__CURRENT));
    EXPECT_FLOAT_EQ(3300.0f, *all.reading(KELZO_DVM_OPTIONS_AUTO, KELZO_POWER_MEASUREMENT_TYPES__BUS_VOLTAGE));
    EXPECT_FLOAT_EQ(2.25f, *all.reading(KELZO_DVM_OPTIONS_AUTO, KELZO_POWER_MEASUREMENT_TYPES__SHUNT_VOLTAGE));
    // Option 10 and type 4 lie outside the enums' ranges, so they are invalid arguments rather
    // than unsupported ones.
    EXPECT_EQ(KELZO_INVALID_ARGUMENT,
              all.reading(static_cast<kelzo_dvm_options_e>(10), KELZO_POWER_MEASUREMENT_TYPES__POWER).status());
    EXPECT_EQ(KELZO_INVALID_ARGUMENT,
              all.reading(KELZO_DVM_OPTIONS_AUTO, static_cast<kelzo_power_measurement_types_e>(4)).status());

    // With the first capability false, power and the AUTO type (which reads power) are not
    // supported, while current and bus voltage still answer; also clearing the second makes shunt
    // voltage unsupported.
    const auto current_only = make({false, true, true});
    EXPECT_EQ(KELZO_NOT_SUPPORTED,
              current_only.reading(KELZO_DVM_OPTIONS_AUTO, KELZO_POWER_MEASUREMENT_TYPES__AUTO).status());
    EXPECT_EQ(KELZO_NOT_SUPPORTED,
              current_only.reading(KELZO_DVM_OPTIONS_AUTO, KELZO_POWER_MEASUREMENT_TYPES__POWER).status());
    EXPECT_TRUE(current_only.reading(KELZO_DVM_OPTIONS_AUTO, KELZO_POWER_MEASUREMENT_TYPES__CURRENT));
    EXPECT_TRUE(current_only.reading(KELZO_DVM_OPTIONS_AUTO, KELZO_POWER_MEASUREMENT_TYPES__BUS_VOLTAGE));

    const auto none = make({false, false, true});
    EXPECT_EQ(KELZO_NOT_SUPPORTED,
              none.reading(KELZO_DVM_OPTIONS_AUTO, KELZO_POWER_MEASUREMENT_TYPES__SHUNT_VOLTAGE).status());
}

TEST_F(PowerSensorTest, LongMeasurementCountsSamplesOfPeriodTimesFactor)
{
    auto sensor = make();
    ASSERT_EQ(KELZO_SUCCESS, sensor.stop()); // nothing runs yet
    ASSERT_EQ(KELZO_SUCCESS, sensor.set(KELZO_MEASUREMENT_BUFFER_INDEX_0, KELZO_DVM_OPTIONS_AUTO,
                                        KELZO_POWER_MEASUREMENT_TYPES__CURRENT));
    ASSERT_EQ(KELZO_SUCCESS, sensor.start(KELZO_AVERAGE_FACTOR_256, KELZO_SAMPLING_PERIOD_1100US));

    // One sample every 1100 us * 256 = 281.6 ms.
    auto data = sensor.get(KELZO_MEASUREMENT_BUFFER_INDEX_0, false);
    ASSERT_TRUE(data);
    EXPECT_EQ(0u, data->total_number_of_samples);

    m_now += 1s;
    // After 1 s, floor(1000 / 281.6) = 3 whole samples; every one reads the constant 450, and the
    // reported time per sample is the 281.6 ms sample time.
    data = sensor.get(KELZO_MEASUREMENT_BUFFER_INDEX_0, true);
    ASSERT_TRUE(data);
    EXPECT_EQ(3u, data->total_number_of_samples);
    EXPECT_FLOAT_EQ(450.0f, data->average_value);
    EXPECT_FLOAT_EQ(450.0f, data->min_value);
    EXPECT_FLOAT_EQ(450.0f, data->max_value);
    EXPECT_FLOAT_EQ(281.6f, data->average_time_value_milliseconds);

    // The clearing read starts a new window.
    m_now += 300ms;
    // The clearing read restarts the count, and 300 ms holds one 281.6 ms sample.
    EXPECT_EQ(1u, sensor.get(KELZO_MEASUREMENT_BUFFER_INDEX_0, true)->total_number_of_samples);

    // Nothing is sampled after the stop.
    m_now += 600ms;
    // Between the clearing read and the stop, 600 ms holds two samples; the 10 s after the stop
    // add none.
    ASSERT_EQ(KELZO_SUCCESS, sensor.stop());
    m_now += 10s;
    EXPECT_EQ(2u, sensor.get(KELZO_MEASUREMENT_BUFFER_INDEX_0, false)->total_number_of_samples);
    // A non-clearing read keeps the count at 2; the clearing read returns 2 and leaves 0.
    EXPECT_EQ(2u, sensor.get(KELZO_MEASUREMENT_BUFFER_INDEX_0, true)->total_number_of_samples);
    EXPECT_EQ(0u, sensor.get(KELZO_MEASUREMENT_BUFFER_INDEX_0, true)->total_number_of_samples);
}

TEST_F(PowerSensorTest, OutOfOrderAndInvalidCallsAreRefused)
{
    auto sensor = make();
    // Start before any set, and get before start, are both refused as out of order.
    EXPECT_EQ(KELZO_INVALID_OPERATION, sensor.start(KELZO_AVERAGE_FACTOR_1, KELZO_SAMPLING_PERIOD_140US));
    EXPECT_EQ(KELZO_INVALID_OPERATION, sensor.get(KELZO_MEASUREMENT_BUFFER_INDEX_0, true).status());
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, sensor.set(static_cast<kelzo_measurement_buffer_index_e>(4),
                                                 KELZO_DVM_OPTIONS_AUTO, KELZO_POWER_MEASUREMENT_TYPES__POWER));
    ASSERT_EQ(KELZO_SUCCESS, sensor.set(KELZO_MEASUREMENT_BUFFER_INDEX_2, KELZO_DVM_OPTIONS_AUTO,
                                        KELZO_POWER_MEASUREMENT_TYPES__POWER));
    // Factor 8 and period 8 lie outside the enums, so they are refused before anything starts.
    EXPECT_EQ(KELZO_INVALID_ARGUMENT,
              sensor.start(static_cast<kelzo_averaging_factor_e>(8), KELZO_SAMPLING_PERIOD_140US));
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, sensor.start(KELZO_AVERAGE_FACTOR_1, static_cast<kelzo_sampling_period_e>(8)));
    ASSERT_EQ(KELZO_SUCCESS, sensor.start(KELZO_AVERAGE_FACTOR_1, KELZO_SAMPLING_PERIOD_140US));
    // While running, start and set are refused, and so is get on buffer 0, which was never set;
    // buffer 2 was set and answers.
    EXPECT_EQ(KELZO_INVALID_OPERATION, sensor.start(KELZO_AVERAGE_FACTOR_1, KELZO_SAMPLING_PERIOD_140US));
    EXPECT_EQ(KELZO_INVALID_OPERATION, sensor.set(KELZO_MEASUREMENT_BUFFER_INDEX_0, KELZO_DVM_OPTIONS_AUTO,
                                                  KELZO_POWER_MEASUREMENT_TYPES__POWER));
    EXPECT_EQ(KELZO_INVALID_OPERATION, sensor.get(KELZO_MEASUREMENT_BUFFER_INDEX_0, true).status());
    EXPECT_TRUE(sensor.get(KELZO_MEASUREMENT_BUFFER_INDEX_2, true));

    // Without power support, set refuses the AUTO type too.
    auto no_power = make({false, true, true});
    EXPECT_EQ(KELZO_NOT_SUPPORTED, no_power.set(KELZO_MEASUREMENT_BUFFER_INDEX_0, KELZO_DVM_OPTIONS_AUTO,
                                                KELZO_POWER_MEASUREMENT_TYPES__AUTO));
}

using DeviceSensorsTest = SimTest;

// The JSON sets power to 2.5 and turns off current only. The temperatures checked below are the
// simulator's, since the JSON gives only their sample count.
TEST_F(DeviceSensorsTest, FreeFunctionsReachTheDeviceBehindTheHandle)
{
    use_devices(R"({"devices": [{"id": "0000:01:00.0", "sensors": {"power": 2.5, "temperature_sample_count": 4},
                                 "capabilities": {"current": false}}]})");
    auto device = kelzort::Device::create("0000:01:00.0");
    ASSERT_TRUE(device);
    kelzo_device handle = device->get();

    float value = 0;
    ASSERT_EQ(KELZO_SUCCESS,
              kelzo_power_measurement(handle, KELZO_DVM_OPTIONS_AUTO, KELZO_POWER_MEASUREMENT_TYPES__POWER, &value));
    EXPECT_FLOAT_EQ(2.5f, value);
    EXPECT_EQ(KELZO_NOT_SUPPORTED,
              kelzo_power_measurement(handle, KELZO_DVM_OPTIONS_AUTO, KELZO_POWER_MEASUREMENT_TYPES__CURRENT, &value));
    // A null handle is rejected as an invalid argument before any device is reached.
    EXPECT_EQ(KELZO_INVALID_ARGUMENT,
              kelzo_power_measurement(nullptr, KELZO_DVM_OPTIONS_AUTO, KELZO_POWER_MEASUREMENT_TYPES__POWER, &value));

    EXPECT_EQ(KELZO_SUCCESS, kelzo_stop_power_measurement(handle));
    EXPECT_EQ(KELZO_SUCCESS, kelzo_set_power_measurement(handle, KELZO_MEASUREMENT_BUFFER_INDEX_0,
                                                         KELZO_DVM_OPTIONS_AUTO, KELZO_POWER_MEASUREMENT_TYPES__POWER));
    EXPECT_EQ(KELZO_SUCCESS,
              kelzo_start_power_measurement(handle, KELZO_AVERAGE_FACTOR_1, KELZO_SAMPLING_PERIOD_140US));
    kelzo_power_measurement_data_t data{};
    EXPECT_EQ(KELZO_SUCCESS, kelzo_get_power_measurement(handle, KELZO_MEASUREMENT_BUFFER_INDEX_0, true, &data));
    EXPECT_EQ(KELZO_SUCCESS, kelzo_stop_power_measurement(handle));

    const auto caps = (*device)->get_capabilities();
    ASSERT_TRUE(caps);
    EXPECT_TRUE(caps->power_measurement);
    EXPECT_FALSE(caps->current_measurement);
    EXPECT_TRUE(caps->temperature_measurement);

    const auto temperature = (*device)->get_chip_temperature();
    ASSERT_TRUE(temperature);
    EXPECT_FLOAT_EQ(45.0f, temperature->ts0_temperature);
    EXPECT_FLOAT_EQ(46.5f, temperature->ts1_temperature);
    EXPECT_EQ(4, temperature->sample_count);
}

TEST_F(DeviceSensorsTest, InjectedFaultsAndMissingTemperatureSensor)
{
    // The get_capabilities fault fails its first call, and its status reaches the caller as
    // KELZO_FW_CONTROL_FAILURE. With "after": 1, one stop succeeds before that fault's status,
    // KELZO_TIMEOUT, is returned.
    use_devices(R"({"devices": [{"id": "0000:01:00.0", "capabilities": {"temperature": false},
                                 "faults": [{"operation": "get_capabilities", "status": 18},
                                            {"operation": "stop_power_measurement", "status": 4, "after": 1}]}]})");
    auto device = kelzort::Device::create("0000:01:00.0");
    ASSERT_TRUE(device);
    EXPECT_EQ(KELZO_FW_CONTROL_FAILURE, (*device)->get_capabilities().status());
    EXPECT_EQ(KELZO_NOT_SUPPORTED, (*device)->get_chip_temperature().status());
    EXPECT_EQ(KELZO_SUCCESS, (*device)->stop_power_measurement());
    EXPECT_EQ(KELZO_TIMEOUT, (*device)->stop_power_measurement());
}
