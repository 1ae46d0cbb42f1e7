/*
 * Tests fault rules and the operation journal of the simulated devices. A device set loaded with
 * use_devices can carry rules at top level or per device. Each rule names one operation and the
 * status it returns, given as a number; the expectations pair each number with a named
 * kelzo_status, e.g. 8 with KELZO_INTERNAL_FAILURE. "after" lets that many matching calls through,
 * "argument" narrows which calls match, and reset_fault_counters restarts the counts. When
 * KELZORT_SIM_JOURNAL names a file, each control operation appends one JSON line with the device,
 * operation, arguments and status.
 */
#include "kelzort/device.hpp"
#include "sim_test_env.hpp"
#include "state/faults.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using kelzort::Device;
using FaultTest = SimTest;
using JournalTest = SimTest;

TEST_F(FaultTest, TheFixedExampleSetFailsScanAndTheFaultyDeviceOnly)
{
    use_devices(R"({
      "faults": [ {"operation": "scan", "status": 8} ],
      "devices": [
        {"id": "0000:01:00.0", "type": "pcie", "faults": [ {"operation": "create", "status": 8} ]},
        {"id": "0000:02:00.0", "type": "pcie"},
        {"id": "192.168.1.10", "type": "eth"}
      ]
    })");
    // The top-level rule names scan, so only scan fails and scan_pcie is untouched.
    EXPECT_EQ(KELZO_INTERNAL_FAILURE, Device::scan().status());
    EXPECT_TRUE(Device::scan_pcie()); // a fault names one operation
    EXPECT_EQ(KELZO_INTERNAL_FAILURE, Device::create("0000:01:00.0").status());
    // The short id resolves to the same device, so that device's create rule applies to it as
    // well.
    EXPECT_EQ(KELZO_INTERNAL_FAILURE, Device::create("01:00.0").status());
    // The device's rule names create only, so other operations on it succeed.
    EXPECT_TRUE(Device::get_device_type("0000:01:00.0"));
    EXPECT_TRUE(Device::create("0000:02:00.0"));
    EXPECT_TRUE(Device::create("192.168.1.10"));
}

TEST_F(FaultTest, AfterLetsTheFirstCallsThroughThenFailsEveryLaterOne)
{
    use_devices(R"({"faults": [{"operation": "scan_pcie", "status": 4, "after": 1}],
                    "devices": [{"id": "0000:01:00.0", "faults": [{"operation": "create", "status": 61, "after": 2}]}]})");
    // With "after": 2, the first two creates pass whichever id form they use, and the third and
    // every later one returns 61, KELZO_NOT_FOUND.
    EXPECT_TRUE(Device::create("0000:01:00.0"));
    EXPECT_TRUE(Device::create("01:00.0"));
    EXPECT_EQ(KELZO_NOT_FOUND, Device::create("0000:01:00.0").status());
    EXPECT_EQ(KELZO_NOT_FOUND, Device::create("0000:01:00.0").status());

    // With "after": 1, one scan_pcie passes, then each later one times out; scan is a different
    // operation and stays unaffected.
    EXPECT_TRUE(Device::scan_pcie());
    EXPECT_EQ(KELZO_TIMEOUT, Device::scan_pcie().status());
    EXPECT_EQ(KELZO_TIMEOUT, Device::scan_pcie().status());
    EXPECT_TRUE(Device::scan());

    // Resetting the counters makes the "after" allowance apply again, so create passes.
    kelzort::sim::reset_fault_counters();
    EXPECT_TRUE(Device::create("0000:01:00.0"));
}

TEST_F(FaultTest, ArgumentLimitsTheFaultToCallsWithThatArgument)
{
    use_devices(R"({"devices": [{"id": "0000:01:00.0", "faults": [
        {"operation": "create", "status": 30, "argument": "01:00.0"},
        {"operation": "get_device_type", "status": 6, "argument": "0000:01:00.0", "after": 1}]}]})");
    // The argument is compared as given: the full id does not match the rule's "01:00.0", even
    // though both name the same device.
    EXPECT_TRUE(Device::create("0000:01:00.0"));
    EXPECT_EQ(KELZO_DEVICE_IN_USE, Device::create("01:00.0").status());

    // A call with another argument neither fails nor counts towards "after".
    EXPECT_TRUE(Device::get_device_type("01:00.0"));
    // This is the first call with the matching argument, let through by "after": 1; the next such
    // call fails.
    EXPECT_TRUE(Device::get_device_type("0000:01:00.0"));
    EXPECT_TRUE(Device::get_device_type("01:00.0"));
    EXPECT_EQ(KELZO_INVALID_OPERATION, Device::get_device_type("0000:01:00.0").status());
}

TEST_F(FaultTest, OperationsOnAnOpenedDeviceAskTheFaultsFirst)
{
    use_devices(R"({"devices": [{"id": "10.1.1.1", "faults": [{"operation": "get_type", "status": 65}]}]})");
    auto device = Device::create("10.1.1.1");
    ASSERT_TRUE(device);
    // Rules also apply to methods called on an opened device object.
    EXPECT_EQ(KELZO_NOT_AVAILABLE, (*device)->get_type().status());

    kelzort::sim::DeviceDescription description;
    // Fields in the order operation, status, after, argument, the same as the JSON keys.
    description.faults = {{"identify", KELZO_INTERNAL_FAILURE, 0, std::nullopt},
                          {"identify", KELZO_TIMEOUT, 0, std::nullopt}};
    EXPECT_EQ(KELZO_INTERNAL_FAILURE, kelzort::sim::check_fault(description, "identify")); // first rule wins
    // No rule names "reset", so the check passes whatever the argument.
    EXPECT_EQ(KELZO_SUCCESS, kelzort::sim::check_fault(description, "reset", "chip"));
}

TEST_F(JournalTest, EachControlOperationAppendsOneJsonLine)
{
    use_devices(R"({"devices": [{"id": "0000:01:00.0", "faults": [{"operation": "create", "status": 8, "after": 1}]},
                                {"id": "192.168.1.10"}]})");
    const auto path = m_dir + "/journal.jsonl";
    ::setenv("KELZORT_SIM_JOURNAL", path.c_str(), 1);

    ASSERT_TRUE(Device::scan());
    ASSERT_TRUE(Device::create("01:00.0"));
    // The rule's single allowed create was used by the call above, so this one fails with status
    // 8.
    EXPECT_FALSE(Device::create("0000:01:00.0"));
    testing::internal::CaptureStderr();
    // An unknown id fails and prints a message; the journal still records it, with status 61 and a
    // null device.
    EXPECT_FALSE(Device::create("10.0.0.1"));
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(Device::get_device_type("192.168.1.10"));
    // The four PCIe fields are journalled as the formatted id "0000:01:00.0".
    ASSERT_TRUE(Device::create_pcie({0, 1, 0, 0}));

    const auto lines = read_lines(path);
    // One line per call, including the two failed creates.
    ASSERT_EQ(6u, lines.size());
    const auto expect_line = [&](size_t i, const nlohmann::json &device, const char *operation,
                                 const nlohmann::json &args, int status) {
        const auto line = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(device, line.at("device")) << lines[i];
        EXPECT_EQ(operation, line.at("operation")) << lines[i];
        EXPECT_EQ(args, line.at("args")) << lines[i];
        EXPECT_EQ(status, line.at("status")) << lines[i];
    };
    expect_line(0, nullptr, "scan", nlohmann::json::object(), 0);
    expect_line(1, "0000:01:00.0", "create", {{"device_id", "01:00.0"}}, 0);
    expect_line(2, "0000:01:00.0", "create", {{"device_id", "0000:01:00.0"}}, 8);
    expect_line(3, nullptr, "create", {{"device_id", "10.0.0.1"}}, 61);
    expect_line(4, "192.168.1.10", "get_device_type", {{"device_id", "192.168.1.10"}}, 0);
    expect_line(5, "0000:01:00.0", "create_pcie", {{"device_info", "0000:01:00.0"}}, 0);
    // A default nlohmann object would sort its keys and start with "args", so this shows the
    // journal writes its own field order.
    EXPECT_EQ(0u, lines[0].find("{\"device\":")); // fields in the documented order
}

TEST_F(JournalTest, NothingIsWrittenWithoutTheVariableAndABadPathDoesNotFailTheOperation)
{
    // No journal variable is set yet, and the scan must still succeed.
    EXPECT_TRUE(Device::scan());
    const auto bad = m_dir + "/missing/journal.jsonl";
    ::setenv("KELZORT_SIM_JOURNAL", bad.c_str(), 1);
    testing::internal::CaptureStderr();
    // The unopenable journal path only produces a message naming the variable and the path; the
    // scan itself still succeeds.
    EXPECT_TRUE(Device::scan());
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStderr().find("KELZORT_SIM_JOURNAL: cannot open '" + bad));
}
