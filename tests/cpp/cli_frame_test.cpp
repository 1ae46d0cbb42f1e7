/*
 * Exercises the device-command loop through ProbeCommand, which records each device id it is run
 * on and returns a status chosen by the test for each call. Before any test runs, a global gtest
 * environment points the simulator's state at a private temporary folder. The TwoDevices fixture
 * writes a two-device JSON set, points the scan at it, and asserts the scan order that the cases
 * rely on. Tests without the fixture run against the runtime's default single device. Further
 * tests cover ContainerCommand dispatch and hiding, the fmt formatting of kelzo_status, and the
 * exit codes and messages of the device-option checks.
 */
#include "container_command.hpp"
#include "device_command.hpp"
#include "device_options.hpp"

#include "common/status_format.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using test_support::LogCapture;
using test_support::parse_args;

namespace {

// These are the two ids in the fixture's devices file, in the order the scan returns them.
const char *FIRST = "0000:01:00.0";
const char *SECOND = "0000:02:00.0";

// Exit code 0 when the command line was accepted.
int parse(CLI::App &app, const std::vector<std::string> &args) { return parse_args(app, args).exit_code; }

// A device command whose result per device comes from the test.
class ProbeCommand : public DeviceCommand {
public:
    // Each ProbeCommand adds its own "probe" subcommand to the parent, so every case builds a
    // fresh CLI::App for it.
    explicit ProbeCommand(CLI::App &parent) : DeviceCommand(parent.add_subcommand("probe", "probe")) {}

    using DeviceCommand::validate_specific_device_is_given;

    // The function is called with the zero-based position of the call (seen.size() - 1 after the
    // push), so index 0 is the first device run.
    std::function<kelzo_status(size_t)> result_for_call = [](size_t) { return KELZO_SUCCESS; };
    // When quiet is set, pre_execute clears print_device_id, and the cases then expect no
    // "Executing on device" lines on stdout.
    bool quiet = false;
    std::vector<std::string> seen;

protected:
    void pre_execute() override
    {
        if (quiet) {
            print_device_id = false;
        }
    }

    // The id is recorded before the status is returned, so seen lists every device reached,
    // including those that fail.
    kelzo_status execute_on_device(kelzort::Device &device) override
    {
        seen.push_back(device.get_device_id());
        return result_for_call(seen.size() - 1);
    }
};

// Registers its probe under a subcommand of its own, so it can sit beside a visible probe.
struct NestedProbe : ProbeCommand {
    // NestedProbe adds a "nested" subcommand and hands it to ProbeCommand as the parent, so the
    // probe is reached as "nested probe".
    explicit NestedProbe(CLI::App &parent) : ProbeCommand(*parent.add_subcommand("nested", "nested")) {}
};

struct LoopOutput {
    kelzo_status status;
    std::string out;
    std::string err;
};

// Both streams are captured around execute, and each captured text is read once after it returns,
// so the per-device lines and the failure lines can be compared separately.
LoopOutput run_probe(ProbeCommand &probe)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto status = probe.execute();
    auto out = testing::internal::GetCapturedStdout();
    auto err = testing::internal::GetCapturedStderr();
    return {status, out, err};
}

// This is the stderr line expected for a device that fails, with the status written by the fmt
// formatter from status_format.
std::string failure_line(const char *id, kelzo_status status)
{
    return fmt::format("Failed to execute on device: {}. status= {}\n", id, status);
}

// Device state of these tests stays in a folder of the test process's own.
class PrivateStateDir : public testing::Environment {
public:
    // Runs once before all tests. The third setenv argument overwrites any value already set, so
    // the simulator state always goes to "state" inside this folder.
    void SetUp() override
    {
        m_folder = std::make_unique<test_support::TempFolder>();
        setenv("KELZORT_SIM_STATE_DIR", (m_folder->path() + "/state").c_str(), 1);
    }
    void TearDown() override
    {
        // The variable is cleared before the folder is deleted, so nothing later in the process is
        // left pointing at a removed path.
        unsetenv("KELZORT_SIM_STATE_DIR");
        m_folder.reset();
    }

private:
    std::unique_ptr<test_support::TempFolder> m_folder;
};
// The environment is registered during static initialisation and gtest takes ownership of the
// pointer; the variable exists only to make that call.
const auto *const private_state_dir = testing::AddGlobalTestEnvironment(new PrivateStateDir);

// Two PCIe devices from the runtime's device set.
class TwoDevices : public testing::Test {
protected:
    void SetUp() override
    {
        // The file lists two PCIe devices, and the assertions below check that the scan returns
        // them in this order, which every TwoDevices case relies on.
        const auto path = m_folder.file("devices.json", R"({"devices": [{"id": "0000:01:00.0", "type": "pcie"},
                                                                      {"id": "0000:02:00.0", "type": "pcie"}]})");
        setenv("KELZORT_SIM_DEVICES", path.c_str(), 1);
        auto ids = kelzort::Device::scan();
        ASSERT_TRUE(ids);
        ASSERT_EQ((std::vector<std::string>{FIRST, SECOND}), *ids);
    }
    // Clearing the variable makes tests outside this fixture see the runtime's default device set
    // again.
    void TearDown() override { unsetenv("KELZORT_SIM_DEVICES"); }

    const test_support::TempFolder m_folder;
};

} // namespace

// The loop never stops at a failure. In "both fail", KELZO_TIMEOUT from the first device is
// replaced by KELZO_NOT_FOUND from the second, both failure lines are printed, and seen always
// ends with both ids.
TEST_F(TwoDevices, LoopRunsEveryDeviceAndReturnsTheLastFailure)
{
    struct Case {
        const char *name;
        std::function<kelzo_status(size_t)> result;
        bool quiet;
        kelzo_status expected;
        std::string out;
        std::string err;
    };
    const std::string both_lines = fmt::format("Executing on device: {}\nExecuting on device: {}\n", FIRST, SECOND);
    const std::vector<Case> cases{
        {"all succeed", [](size_t) { return KELZO_SUCCESS; }, false, KELZO_SUCCESS, both_lines, ""},
        {"first fails", [](size_t i) { return (0 == i) ? KELZO_TIMEOUT : KELZO_SUCCESS; }, false, KELZO_TIMEOUT,
         both_lines, failure_line(FIRST, KELZO_TIMEOUT)},
        {"both fail", [](size_t i) { return (0 == i) ? KELZO_TIMEOUT : KELZO_NOT_FOUND; }, false, KELZO_NOT_FOUND,
         both_lines, failure_line(FIRST, KELZO_TIMEOUT) + failure_line(SECOND, KELZO_NOT_FOUND)},
        {"quiet, second fails with an unnamed status",
         [](size_t i) { return (0 == i) ? KELZO_SUCCESS : static_cast<kelzo_status>(999); }, true,
         static_cast<kelzo_status>(999), "",
         fmt::format("Failed to execute on device: {}. status= <Invalid(999)>\n", SECOND)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CLI::App app;
        ProbeCommand probe(app);
        // No device option is given, so the command runs on every device the scan finds.
        ASSERT_EQ(0, parse(app, {"probe"}));
        probe.result_for_call = c.result;
        probe.quiet = c.quiet;
        const auto result = run_probe(probe);
        EXPECT_EQ(c.expected, result.status);
        EXPECT_EQ(c.out, result.out);
        EXPECT_EQ(c.err, result.err);
        EXPECT_EQ((std::vector<std::string>{FIRST, SECOND}), probe.seen);
    }
}

// With two devices found, neither an empty selection nor "*" amounts to one specific device.
TEST_F(TwoDevices, SpecificDeviceNeedsExactlyOneFromTheScanOrOneId)
{
    CLI::App app;
    ProbeCommand probe(app);
    ASSERT_EQ(0, parse(app, {"probe"}));
    EXPECT_EQ(KELZO_INVALID_OPERATION, probe.validate_specific_device_is_given());

    CLI::App star_app;
    ProbeCommand star(star_app);
    ASSERT_EQ(0, parse(star_app, {"probe", "-s", "*"}));
    EXPECT_EQ(KELZO_INVALID_OPERATION, star.validate_specific_device_is_given());
}

// Without the fixture the default set has one device, so no id, "*" or an --ip address each
// resolve to that single device.
TEST(DeviceCommand, SpecificDeviceOnTheDefaultDevice)
{
    struct Case {
        std::vector<std::string> args;
        kelzo_status expected;
    };
    // The runtime's default set has exactly one device.
    const std::vector<Case> cases{
        {{"probe"}, KELZO_SUCCESS},
        {{"probe", "-s", "*"}, KELZO_SUCCESS},
        {{"probe", "--ip", "10.0.0.1"}, KELZO_SUCCESS},
        // Two named ids are never one device, even though the scan finds exactly one.
        {{"probe", "-s", FIRST, "0000:09:00.0"}, KELZO_INVALID_OPERATION},
        {{"probe", "--bdf", FIRST, FIRST}, KELZO_INVALID_OPERATION},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
        CLI::App app;
        ProbeCommand probe(app);
        ASSERT_EQ(0, parse(app, c.args));
        EXPECT_EQ(c.expected, probe.validate_specific_device_is_given());
    }
}

// Opening an id that is not in the set fails before any device runs. execute returns
// KELZO_NOT_FOUND, prints nothing on stdout and logs the CHECK_SUCCESS line, whose message is
// empty.
TEST(DeviceCommand, UnknownIdRunsNothingAndReturnsTheOpenFailure)
{
    LogCapture log;
    CLI::App app;
    ProbeCommand probe(app);
    ASSERT_EQ(0, parse(app, {"probe", "-s", FIRST, "0000:09:00.0"}));
    const auto result = run_probe(probe);
    EXPECT_EQ(KELZO_NOT_FOUND, result.status);
    EXPECT_TRUE(probe.seen.empty());
    EXPECT_EQ("", result.out);
    EXPECT_EQ(fmt::format("CHECK_SUCCESS failed with status={} - \n", KELZO_NOT_FOUND), log.text());
}

// Neither child was selected by a parse, so execute only logs and returns KELZO_NOT_FOUND.
TEST(ContainerCommand, NothingParsedLogsAndReturnsNotFound)
{
    LogCapture log;
    CLI::App app;
    ContainerCommand container(&app);
    container.add_command<ProbeCommand>();
    container.add_command<NestedProbe>(true);
    EXPECT_EQ(KELZO_NOT_FOUND, container.execute());
    EXPECT_EQ("No subommand found..\n", log.text());
}

// Passing true to add_command keeps the child out of the help text, yet "nested probe" still
// parses and runs the probe once on the default device.
TEST(ContainerCommand, HiddenChildParsesAndRunsButStaysOutOfHelp)
{
    CLI::App app;
    ContainerCommand container(&app);
    auto *nested = container.add_command<NestedProbe>(true);
    EXPECT_EQ(std::string::npos, app.help().find("nested"));
    ASSERT_EQ(0, parse(app, {"nested", "probe"}));
    testing::internal::CaptureStdout();
    EXPECT_EQ(KELZO_SUCCESS, container.execute());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(1u, nested->seen.size());
    EXPECT_EQ(106, parse(app, {}));
}

TEST(StatusFormat, FillAlignAndPrecisionApplyToTheWholeText)
{
    // Fill and width apply to the whole text: "KELZO_TIMEOUT(4)" is 16 characters, so two '*' pad
    // it to 18. The 14-character "<Invalid(999)>" gets one space on each side in a width of 16,
    // and a precision of 4 cuts the same text to "<Inv".
    EXPECT_EQ("**KELZO_TIMEOUT(4)", fmt::format("{:*>18}", KELZO_TIMEOUT));
    EXPECT_EQ(" <Invalid(999)> ", fmt::format("{:^16}", static_cast<kelzo_status>(999)));
    EXPECT_EQ("<Inv", fmt::format("{:.4}", static_cast<kelzo_status>(999)));
}

// Two ids alone give a count of 1, while --group-id or --multi-process-service raise it to 2.
// Mixing ids with --device-count, or using "-s *", is refused by the option check, and "--bdf *"
// fails CLI11 validation. device_count is compared only for accepted lines.
TEST(DeviceOptions, VirtualDeviceChecks)
{
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        uint32_t device_count;
    };
    const std::vector<Case> cases{
        {{"-s", FIRST, SECOND}, 0, 1},
        {{"-s", FIRST, SECOND, "--group-id", "g"}, 0, 2},
        {{"--bdf", FIRST, SECOND, "--multi-process-service"}, 0, 2},
        {{"--device-count", "3"}, 0, 3},
        {{"-s", FIRST, SECOND, "--device-count", "2"}, KELZORTCLI_OPTION_CHECK_EXIT_CODE, 1},
        {{"-s", "*"}, KELZORTCLI_OPTION_CHECK_EXIT_CODE, 1},
        {{"--bdf", "*"}, static_cast<int>(CLI::ExitCodes::ValidationError), 1},
        {{"--device-count", "0"}, static_cast<int>(CLI::ExitCodes::ValidationError), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
        CLI::App app;
        CliVDeviceParams params;
        add_vdevice_options(&app, params);
        EXPECT_EQ(c.exit_code, parse(app, c.args));
        if (0 == c.exit_code) {
            EXPECT_EQ(c.device_count, params.device_count);
        }
    }
}

// Each refusal message is compared whole. The non-vdevice cases register the plain device options.
TEST(DeviceOptions, RefusalMessages)
{
    struct Case {
        std::vector<std::string> args;
        bool vdevice;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"-s", FIRST, "--ip", "10.0.0.1"}, false, "Only one of -s,--device-id, --bdf, --ip Can bet set"},
        {{"-s", "*", FIRST}, false, "passing '*' in combination with other device ids is not allowed"},
        {{"-s", "*"}, true, "Passing * is not allowed in this command"},
        {{"-s", FIRST, "--device-count", "2"},
         true,
         "Passing --device-count in combination with device-ids is not allowed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        CLI::App app;
        CliVDeviceParams params;
        if (c.vdevice) {
            add_vdevice_options(&app, params);
        } else {
            add_device_options(&app, params.device_ids, true);
        }
        const auto result = parse_args(app, c.args);
        EXPECT_EQ(KELZORTCLI_OPTION_CHECK_EXIT_CODE, result.exit_code);
        EXPECT_EQ(c.message, result.message);
    }
}
