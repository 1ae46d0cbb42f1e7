// A process that configures a simulated device is its user until it releases it; other processes' configures
// are refused meanwhile, while everything in the using process goes on as before.
#include "inference_test_helpers.hpp"
#include "sim/control/sim_context_switch.hpp"

#include "kelzort/kelzort.hpp"

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using inference_test::group_json;
using inference_test::make_qim;
using inference_test::model_json;

class DeviceUseTest : public SimTest {
protected:
    // Configures from another process, as the developer tool does: its exit code (0, or 1 when refused).
    int configure_elsewhere(const std::string &device_id)
    {
        const std::string command =
            std::string(KELZORT_BINARY_DIR) + "/bin/kelzort-sim-configure " + device_id + " 2>/dev/null";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::unique_ptr<kelzort::VDevice> vdevice(const std::vector<std::string> &ids)
    {
        auto created = kelzort::VDevice::create(ids);
        EXPECT_TRUE(created) << created.status();
        return created ? created.release() : nullptr;
    }
};

TEST_F(DeviceUseTest, ConfiguringMakesTheProcessTheUserUntilItReleasesTheDevice)
{
    use_devices(R"({"devices": [{"id": "0000:01:00.0"}, {"id": "0000:02:00.0"}]})");
    auto qim = make_qim(model_json({group_json("g", 1, 1, 1)}));
    EXPECT_EQ(0, configure_elsewhere("0000:01:00.0")); // nobody uses it yet

    // Within the process every device and virtual device over the device configures as before.
    auto first = vdevice({"0000:01:00.0"});
    ASSERT_TRUE(first->configure(qim));
    auto second = vdevice({"0000:01:00.0", "0000:02:00.0"});
    ASSERT_TRUE(second->configure(qim));
    auto device = open_device("0000:01:00.0");
    ASSERT_TRUE(device->configure(qim));
    EXPECT_EQ(1, configure_elsewhere("0000:01:00.0"));
    EXPECT_EQ(1, configure_elsewhere("0000:02:00.0"));

    // The process stays the user while any of them lives.
    first.reset();
    device.reset();
    EXPECT_EQ(1, configure_elsewhere("0000:01:00.0"));
    second.reset();
    EXPECT_EQ(0, configure_elsewhere("0000:01:00.0"));
    EXPECT_EQ(0, configure_elsewhere("0000:02:00.0"));

    // Opening a device, and a configure that failed, make nobody its user.
    auto opened = open_device("0000:01:00.0");
    auto refused = vdevice({"0000:01:00.0"});
    EXPECT_EQ(KELZO_NOT_FOUND, refused->configure(qim, {{"nowhere", {}}}).status());
    EXPECT_EQ(0, configure_elsewhere("0000:01:00.0"));
}

TEST_F(DeviceUseTest, ADeviceOfAnotherStateFolderIsAnotherDevice)
{
    auto qim = make_qim(model_json({group_json("g", 1, 1, 1)}));
    auto first = vdevice({"0000:01:00.0"});
    ASSERT_TRUE(first->configure(qim));
    // The same id in another state folder: this process becomes its user too, rather than counting the first.
    ::setenv("KELZORT_SIM_STATE_DIR", (m_dir + "/other-state").c_str(), 1);
    auto second = vdevice({"0000:01:00.0"});
    ASSERT_TRUE(second->configure(qim));
    EXPECT_EQ(1, configure_elsewhere("0000:01:00.0"));
    second.reset();
    EXPECT_EQ(0, configure_elsewhere("0000:01:00.0"));
}

TEST_F(DeviceUseTest, ReaderAnswersFromOneReadingUntilItsProcessWritesTheState)
{
    kelzort::sim::ConfiguredGroupRecord one{"a", {{}}};
    ASSERT_EQ(KELZO_SUCCESS, kelzort::sim::record_configured_network_groups("0000:01:00.0", {one}));
    auto reader = open_device();
    EXPECT_EQ((std::vector<uint8_t>{1}), *reader->get_number_of_dynamic_contexts_per_network_group());

    // Another process configures no group at all: the reader's later downloads still match its counts.
    EXPECT_EQ(0, configure_elsewhere("0000:01:00.0"));
    uint32_t base = 0, batch = 0, idle = 0;
    EXPECT_TRUE(reader->download_context_action_list(0, kelzort::sim::CONTEXT_DYNAMIC, 0, &base, &batch, &idle));
    EXPECT_EQ((std::vector<uint8_t>{1}), *reader->get_number_of_dynamic_contexts_per_network_group());

    // A write of this process (the batch of a new measurement) makes it read again.
    ASSERT_EQ(KELZO_SUCCESS, reader->set_context_action_list_timestamp_batch(3));
    EXPECT_TRUE(reader->get_number_of_dynamic_contexts_per_network_group()->empty());
}

} // namespace
