/*
 * Exercises the temperature and power samplers against a simulated device. Each test describes the
 * device in JSON, with sensor values and optionally capabilities or injected faults, and SetUp
 * points the simulator at a journal file where each device call is written as one JSON line. The
 * tests read that journal back to count the calls of each operation and to see whether the last
 * one failed. Sampling runs on its own thread, so the tests poll for a condition instead of
 * waiting a fixed time. The cases cover weighted means, the start and stop rules, a failing
 * reading that ends sampling but keeps what came before, refusals at creation or start, and the
 * unit for each power type.
 */
#include "common/device_measurements.hpp"

#include "kelzort/device.hpp"
#include "sim_test_env.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

using namespace std::chrono_literals;

namespace {

class MeasurementTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        // The journal variable is set before any device is opened in open(), so the simulator
        // writes each call into this test's folder.
        m_journal = m_dir + "/journal.jsonl";
        ::setenv("KELZORT_SIM_JOURNAL", m_journal.c_str(), 1);
    }

    std::unique_ptr<kelzort::Device> open(const std::string &entry_extra)
    {
        // entry_extra is spliced in before the entry's closing brace, so it must start with a
        // comma, as every caller's text does; an empty string leaves only the default sensors.
        use_devices(R"({"devices": [{"id": "0000:01:00.0",
                        "sensors": {"power": 2.5, "ts0_temperature": 44.0, "ts1_temperature": 47.0,
                                    "temperature_sample_count": 4})" +
                    entry_extra + "}]}");
        auto device = kelzort::Device::create("0000:01:00.0");
        EXPECT_TRUE(device);
        // On failure the EXPECT above records the error and the helper returns null.
        return device ? device.release() : nullptr;
    }

    // Journal lines of one operation.
    std::vector<std::string> calls(const std::string &operation)
    {
        std::vector<std::string> result;
        for (const auto &line : read_lines(m_journal)) {
            // The match includes the quotes around the name, so one operation never picks up
            // another whose name merely contains it: power_measurement does not match
            // set_power_measurement.
            if (line.find("\"operation\":\"" + operation + "\"") != std::string::npos) {
                result.push_back(line);
            }
        }
        return result;
    }

    // A line counts as a success only when its status field is 0 followed directly by the closing
    // brace; any other status counts as a failure.
    static bool failed(const std::string &line) { return line.find("\"status\":0}") == std::string::npos; }

    // Polls (never asserts on timing): true as soon as the condition holds.
    static bool eventually(const std::function<bool()> &condition)
    {
        // The 20-second deadline only bounds a hang. A passing test returns as soon as the
        // condition holds, which is checked every 5 ms.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    std::string m_journal;
};

} // namespace

TEST_F(MeasurementTest, TemperatureSamplesWeighByTheirSampleCount)
{
    auto device = open("");
    auto measurement = TemperatureMeasurement::create_shared(*device);
    ASSERT_TRUE(measurement);
    auto &temperature = **measurement;
    EXPECT_EQ("C", temperature.measurement_unit());

    auto before = temperature.get_data();
    EXPECT_EQ(0u, *before.count());
    EXPECT_EQ(KELZO_UNINITIALIZED, before.mean().status());

    ASSERT_EQ(KELZO_SUCCESS, temperature.start_measurement());
    // Each reading adds 4 samples, from temperature_sample_count, so 8 means at least two readings
    // have been folded in.
    ASSERT_TRUE(eventually([&] { return *temperature.get_data().count() >= 8; })); // read while sampling
    // A second start while sampling is refused.
    EXPECT_EQ(KELZO_INVALID_OPERATION, temperature.start_measurement());
    temperature.stop_measurement();
    temperature.stop_measurement(); // the second stop does nothing

    const auto data = temperature.get_data();
    EXPECT_EQ(0u, *data.count() % 4);
    // The creation probe reads once and is journalled but not counted, hence the minus one: 3
    // journal lines mean 2 readings and 8 samples.
    EXPECT_EQ(*data.count() / 4, calls("get_chip_temperature").size() - 1); // the probe adds nothing
    // Every reading gives 45.5, the midpoint of the sensor values 44 and 47, with weight 4, so the
    // mean is 45.5 and the variance is 0.
    EXPECT_DOUBLE_EQ(45.5, *data.mean());
    EXPECT_DOUBLE_EQ(0.0, *data.var());
}

TEST_F(MeasurementTest, FailingTemperatureReadingEndsSamplingAndKeepsWhatWasGathered)
{
    // The probe and the first reading succeed.
    auto device = open(R"(, "faults": [{"operation": "get_chip_temperature", "status": 8, "after": 2}])");
    auto measurement = TemperatureMeasurement::create_shared(*device);
    ASSERT_TRUE(measurement);
    ASSERT_EQ(KELZO_SUCCESS, (*measurement)->start_measurement());
    // Three calls: the probe, one good reading, and the reading that fails.
    ASSERT_TRUE(eventually([&] { return calls("get_chip_temperature").size() >= 3; }));
    std::this_thread::sleep_for(300ms); // a sampler that went on would read again meanwhile
    // Still three calls after the pause, which shows the sampler thread stopped at its failure.
    EXPECT_EQ(3u, calls("get_chip_temperature").size());
    EXPECT_TRUE(failed(calls("get_chip_temperature").back()));

    (*measurement)->stop_measurement(); // joins the ended thread
    const auto data = (*measurement)->get_data();
    // Only the one good reading is kept, with its 4 samples.
    EXPECT_EQ(4u, *data.count());
    EXPECT_DOUBLE_EQ(45.5, *data.mean());
}

TEST_F(MeasurementTest, PowerSamplerArmsTheDeviceAndStopsItWhenDestroyed)
{
    auto device = open("");
    auto measurement = PowerMeasurement::create_shared(*device, KELZO_POWER_MEASUREMENT_TYPES__POWER);
    ASSERT_TRUE(measurement);
    ASSERT_EQ(KELZO_SUCCESS, (*measurement)->start_measurement());
    ASSERT_TRUE(eventually([&] { return *(*measurement)->get_data().count() >= 2; }));
    const auto data = (*measurement)->get_data();
    // The simulated 2.5 passes through a float, so the expected value is that float widened to
    // double.
    EXPECT_DOUBLE_EQ(static_cast<double>(2.5f), *data.mean());

    // Resetting the shared pointer destroys the sampler while it is still running; its destructor
    // is expected to stop the device, which the last journal line must show.
    measurement->reset();
    const auto lines = read_lines(m_journal);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_NE(std::string::npos, lines.back().find("\"operation\":\"stop_power_measurement\""));
    // Index 1 holds the probe's arguments and index 4 the start's, so this test pins the order of
    // the device calls from creation to start.
    EXPECT_NE(std::string::npos, lines[1].find("\"operation\":\"power_measurement\",\"args\":{\"dvm\":2147483647,"
                                               "\"type\":2}"));
    EXPECT_NE(std::string::npos, lines[4].find("\"start_power_measurement\",\"args\":{\"averaging_factor\":0,"
                                               "\"sampling_period\":0}"));
}

TEST_F(MeasurementTest, FailingPowerReadingEndsSamplingAndStopsTheDevice)
{
    auto device = open(R"(, "faults": [{"operation": "get_power_measurement", "status": 4, "after": 1}])");
    auto measurement = PowerMeasurement::create_shared(*device, KELZO_POWER_MEASUREMENT_TYPES__CURRENT);
    ASSERT_TRUE(measurement);
    ASSERT_EQ(KELZO_SUCCESS, (*measurement)->start_measurement());
    // The initial stop, then the sampler's own after its failed reading.
    ASSERT_TRUE(eventually([&] { return calls("stop_power_measurement").size() >= 2; }));
    // Two reads: the first succeeds and the second fails, which ends sampling.
    EXPECT_EQ(2u, calls("get_power_measurement").size());
    EXPECT_TRUE(failed(calls("get_power_measurement").back()));
    (*measurement)->stop_measurement();
    (*measurement)->stop_measurement();
    // The one good reading from before the failure is kept.
    const auto data = (*measurement)->get_data();
    EXPECT_EQ(1u, *data.count());
    EXPECT_DOUBLE_EQ(450.0, *data.mean());
}

TEST_F(MeasurementTest, RefusalsOfCreationAndStart)
{
    struct Case {
        const char *extra;
        kelzo_status create;
        kelzo_status start;
    };
    // Capability and probe faults refuse creation. Faults in the stop, set or start calls that
    // start_measurement makes let creation succeed and refuse the start with the listed status.
    const Case cases[] = {
        {R"(, "capabilities": {"power": false})", KELZO_NOT_SUPPORTED, KELZO_SUCCESS},
        {R"(, "faults": [{"operation": "power_measurement", "status": 18}])", KELZO_FW_CONTROL_FAILURE, KELZO_SUCCESS},
        {R"(, "faults": [{"operation": "stop_power_measurement", "status": 4}])", KELZO_SUCCESS, KELZO_TIMEOUT},
        {R"(, "faults": [{"operation": "set_power_measurement", "status": 6}])", KELZO_SUCCESS,
         KELZO_INVALID_OPERATION},
        {R"(, "faults": [{"operation": "start_power_measurement", "status": 8}])", KELZO_SUCCESS,
         KELZO_INTERNAL_FAILURE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.extra);
        auto device = open(c.extra);
        auto measurement = PowerMeasurement::create_shared(*device, KELZO_POWER_MEASUREMENT_TYPES__POWER);
        ASSERT_EQ(c.create, measurement.status());
        // Start is tried only when creation succeeded, so the start column of a case that refuses
        // creation is never used.
        if (measurement) {
            EXPECT_EQ(c.start, (*measurement)->start_measurement());
        }
    }

    auto no_temperature = open(R"(, "capabilities": {"temperature": false})");
    EXPECT_EQ(KELZO_NOT_SUPPORTED, TemperatureMeasurement::create_shared(*no_temperature).status());
}

TEST_F(MeasurementTest, PowerUnitFollowsTheMeasurementType)
{
    auto device = open("");
    const std::pair<kelzo_power_measurement_types_e, const char *> cases[] = {
        {KELZO_POWER_MEASUREMENT_TYPES__SHUNT_VOLTAGE, "mV"}, {KELZO_POWER_MEASUREMENT_TYPES__BUS_VOLTAGE, "mV"},
        {KELZO_POWER_MEASUREMENT_TYPES__POWER, "W"},          {KELZO_POWER_MEASUREMENT_TYPES__CURRENT, "mA"},
        {KELZO_POWER_MEASUREMENT_TYPES__AUTO, "W"},
    };
    for (const auto &c : cases) {
        auto measurement = PowerMeasurement::create_shared(*device, c.first);
        ASSERT_TRUE(measurement);
        EXPECT_EQ(c.second, (*measurement)->measurement_unit());
    }
    // A type the device does not know fails the probe.
    EXPECT_EQ(KELZO_INVALID_ARGUMENT,
              PowerMeasurement::create_shared(*device, static_cast<kelzo_power_measurement_types_e>(7)).status());
}
