/*
 * Checks how a long power measurement is started and stopped on one simulated device, through
 * status codes, stderr text and the device operations the simulator journals. The fixture's open()
 * points the journal at a file in the test directory, describes the device with optional injected
 * faults and opens it. operations() then reads that journal back as a list of operation names.
 * Each test must call open() first, because open() sets the journal path that operations() reads.
 */
#include "run/long_power_measurement.hpp"

#include "kelzort/device.hpp"
#include "sim_test_env.hpp"

#include <gtest/gtest.h>

namespace {

class LongPowerMeasurementTest : public SimTest {
protected:
    std::unique_ptr<kelzort::Device> open(const std::string &faults = "[]")
    {
        // Set before the device is created, so the creation is journaled too; operations() drops
        // that first entry.
        m_journal = m_dir + "/journal.jsonl";
        ::setenv("KELZORT_SIM_JOURNAL", m_journal.c_str(), 1);
        // faults is spliced in as raw JSON, so it must be a valid array; the default "[]" injects
        // none.
        use_devices(R"({"devices": [{"id": "0000:01:00.0", "faults": )" + faults + "}]}");
        auto device = kelzort::Device::create("0000:01:00.0");
        EXPECT_TRUE(device);
        // On failure the expectation is recorded and a null pointer is returned.
        return device ? device.release() : nullptr;
    }

    // Operations after the device was opened.
    std::vector<std::string> operations()
    {
        std::vector<std::string> result;
        for (const auto &line : read_lines(m_journal)) {
            // 13 is the length of the key text "operation":" so start lands on the first character
            // of the name. The name runs to the next quote, e.g. stop_power_measurement.
            const auto start = line.find("\"operation\":\"") + 13;
            result.push_back(line.substr(start, line.find('"', start) - start));
        }
        // This relies on the device creation having written the journal's first line.
        result.erase(result.begin()); // create
        return result;
    }

    std::string m_journal;
};

} // namespace

TEST_F(LongPowerMeasurementTest, PeriodOrFactorOutsideTheTablesTouchesNoDevice)
{
    auto device = open();
    // Pairs are (period, factor). 1100 and 140 are accepted periods, so {1100, 3} and {140, 1025}
    // fail on the factor; the others fail on the period, which is checked first.
    const std::pair<uint32_t, uint32_t> cases[] = {{1000, 256}, {1100, 3}, {0, 0}, {8245, 1024}, {140, 1025}};
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        const auto measurement = LongPowerMeasurement::start_measurement(
            *device, KELZO_DVM_OPTIONS_AUTO, KELZO_POWER_MEASUREMENT_TYPES__POWER, c.first, c.second);
        const auto err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(KELZO_NOT_FOUND, measurement.status());
        // The period is tested before the factor.
        const bool bad_period = (1000 == c.first) || (0 == c.first) || (8245 == c.first);
        EXPECT_EQ(bad_period ? "Failed to parse sampling period: " + std::to_string(c.first) + "\n"
                             : "Failed to parse averaging factor: " + std::to_string(c.second) + "\n",
                  err);
    }
    // Rejected values never reach the device: the journal holds nothing after the creation for any
    // case.
    EXPECT_TRUE(operations().empty());
}

TEST_F(LongPowerMeasurementTest, StopReadsTheResultsAndTheUnit)
{
    auto device = open();
    // start_measurement itself issues stop, set and start, and it leaves the unit unread.
    auto measurement = LongPowerMeasurement::start_measurement(*device, KELZO_DVM_OPTIONS_AUTO,
                                                               KELZO_POWER_MEASUREMENT_TYPES__CURRENT, 140, 1);
    ASSERT_TRUE(measurement);
    EXPECT_EQ("", measurement->unit);
    auto copy = *measurement; // the run command keeps a copy; stop is called on one of them
    ASSERT_EQ(KELZO_SUCCESS, copy.stop());
    EXPECT_EQ("mA", copy.unit);
    // stop() adds a second stop and then the read that fills the unit; a current measurement
    // reports mA.
    EXPECT_EQ((std::vector<std::string>{"stop_power_measurement", "set_power_measurement", "start_power_measurement",
                                        "stop_power_measurement", "get_power_measurement"}),
              operations());
}

TEST_F(LongPowerMeasurementTest, FailingStopReturnsBeforeReadingTheResults)
{
    // Status 4 is KELZO_TIMEOUT, as the expected message shows. With after 1, the stop issued
    // inside start_measurement passes and the one from stop() fails.
    auto device = open(R"([{"operation": "stop_power_measurement", "status": 4, "after": 1}])");
    auto measurement = LongPowerMeasurement::start_measurement(*device, KELZO_DVM_OPTIONS_AUTO,
                                                               KELZO_POWER_MEASUREMENT_TYPES__POWER, 1100, 256);
    ASSERT_TRUE(measurement);
    testing::internal::CaptureStderr();
    EXPECT_EQ(KELZO_TIMEOUT, measurement->stop());
    EXPECT_EQ("Failed to stop power measurement, status KELZO_TIMEOUT(4)\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ("", measurement->unit);
    // get_power_measurement was never issued, which is why the unit stayed empty.
    EXPECT_EQ("stop_power_measurement", operations().back());
}

TEST(PowerMeasurementUnits, UnknownTypeIsNotFound)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(KELZO_NOT_FOUND,
              LongPowerMeasurement::measurement_unit(static_cast<kelzo_power_measurement_types_e>(-5)).status());
    EXPECT_EQ("Failed to get power measurement units of type -5\n", testing::internal::GetCapturedStderr());
    // AUTO maps to watts.
    EXPECT_EQ("W", *LongPowerMeasurement::measurement_unit(KELZO_POWER_MEASUREMENT_TYPES__AUTO));
}
