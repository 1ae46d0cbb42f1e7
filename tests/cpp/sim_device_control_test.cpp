// Control operations of the simulated device: identity, memory and I2C, firmware state, notifications,
// Ethernet discovery, and the fault and journal line of every operation.
#include "kelzort/device.hpp"
#include "sim_test_env.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using kelzort::Device;
using kelzort::MemoryView;
using Bytes = std::vector<uint8_t>;
using nlohmann::json;

namespace {

using DeviceControlTest = SimTest;

// Builds an I2C slave configuration with little-endian register order. Zero-initialising first
// leaves every field not set here at zero, which is why the journal test expects should_hold_bus
// to be false.
kelzo_i2c_slave_config_t slave(uint16_t address, uint8_t width = 1, uint8_t bus = 0)
{
    kelzo_i2c_slave_config_t config{};
    config.endianness = KELZO_LITTLE_ENDIAN;
    config.slave_address = address;
    config.register_address_size = width;
    config.bus_index = bus;
    return config;
}

} // namespace

TEST_F(DeviceControlTest, IdentityRecordsComeFromTheDeviceSet)
{
    // The identity, core identity and health results are all filled from this one device-set
    // entry. An empty part_number must give a length of 0, and the product name is exactly 45
    // bytes long.
    use_devices(R"({"devices": [{"id": "0000:01:00.0", "architecture": "KELZO9H", "clock_hz": 250000000,
        "firmware": {"version": "4.18.7", "is_release": false, "extended_context_switch_buffer": true,
                     "protocol_version": 3, "logger_version": 1},
        "identity": {"board_name": "B", "serial_number": "0123456789ABCDEF", "part_number": "",
                     "product_name": "a product name that fills all of its 45 bytes"},
        "sensors": {"ts0_temperature": 109.5, "ts1_temperature": 30}}]})");
    auto device = open_device();
    auto identity = device->identify();
    ASSERT_TRUE(identity);
    EXPECT_EQ(3u, identity->protocol_version);
    EXPECT_EQ(
        (std::vector<uint32_t>{4, 18, 7}),
        (std::vector<uint32_t>{identity->fw_version.major, identity->fw_version.minor, identity->fw_version.revision}));
    EXPECT_EQ(1u, identity->logger_version);
    // The single-character board name "B" must give a length of 1, not a padded field width.
    EXPECT_EQ(1u, identity->board_name_length);
    EXPECT_EQ('B', identity->board_name[0]);
    EXPECT_FALSE(identity->is_release);
    EXPECT_TRUE(identity->extended_context_switch_buffer);
    EXPECT_EQ(KELZO_ARCH_KELZO9H, identity->device_architecture);
    EXPECT_EQ(16u, identity->serial_number_length);
    EXPECT_EQ("0123456789ABCDEF", std::string(identity->serial_number, 16));
    EXPECT_EQ(0u, identity->part_number_length);
    // The product name must report exactly 45 bytes.
    EXPECT_EQ(45u, identity->product_name_length);

    auto core = device->core_identify();
    ASSERT_TRUE(core);
    EXPECT_EQ(7u, core->fw_version.revision);
    EXPECT_TRUE(core->extended_context_switch_buffer);

    // 109.5 degrees is in the orange zone, past the second throttling level (104, 108, 112, 116).
    auto health = device->get_health_information();
    ASSERT_TRUE(health);
    // Zone and level are zero-based indexes. With levels at 104, 108, 112 and 116, the reading of
    // 109.5 has passed 104 and 108, so index 1 applies.
    EXPECT_EQ(1u, health->current_temperature_zone);
    EXPECT_EQ(1, health->current_temperature_throttling_level);
    // While throttling is on, the requested clock must be the NN clock of the level in force. Here
    // that is entry 1 of the table.
    EXPECT_EQ(health->temperature_throttling_levels[1].throttling_nn_clock_freq,
              health->requested_temperature_clock_freq);
    // Overcurrent protection requests the full clock_hz from the device set, 250000000, because
    // nothing has tripped it.
    EXPECT_EQ(250000000u, health->requested_overcurrent_clock_freq);
    // Turning throttling off must show up both in get_throttling_state and in the health record
    // read afterwards.
    ASSERT_EQ(KELZO_SUCCESS, device->set_throttling_state(false));
    EXPECT_FALSE(*device->get_throttling_state());
    health = device->get_health_information();
    EXPECT_FALSE(health->temperature_throttling_active);
    // A level of -1 means no throttling level applies once throttling is off, even though the
    // temperature is unchanged.
    EXPECT_EQ(-1, health->current_temperature_throttling_level);
    ASSERT_EQ(KELZO_SUCCESS, device->set_overcurrent_state(false));
    EXPECT_FALSE(*device->get_overcurrent_state());
    EXPECT_FALSE(device->get_health_information()->overcurrent_protection_active);
}

TEST_F(DeviceControlTest, MemoryAndI2cRoundTripUntilAChipReset)
{
    auto device = open_device();
    Bytes data{1, 2, 3, 4, 5};
    // Across a page boundary, and up to the last byte of the address space.
    ASSERT_EQ(KELZO_SUCCESS, device->write_memory(0x0fff, MemoryView(data.data(), data.size())));
    // 0xfffffffb + 5 = 0x100000000, so the last byte written is 0xffffffff, the top of the address
    // space. This is allowed, whereas one byte more is refused.
    ASSERT_EQ(KELZO_SUCCESS, device->direct_write_memory(0xfffffffb, data.data(), 5));
    Bytes out(7, 0xee);
    MemoryView view(out.data(), out.size());
    // Seven bytes from 0x0ffe cover 0x0ffe to 0x1004. The zeros at both ends show that unwritten
    // memory reads as 0 and that every 0xee fill byte is overwritten.
    ASSERT_EQ(KELZO_SUCCESS, device->read_memory(0x0ffe, view));
    EXPECT_EQ((Bytes{0, 1, 2, 3, 4, 5, 0}), out);
    ASSERT_EQ(KELZO_SUCCESS, device->direct_read_memory(0xfffffffb, out.data(), 5));
    EXPECT_EQ(data, Bytes(out.begin(), out.begin() + 5));

    // Slave 0x10 with 2-byte register addresses on bus 1.
    const auto sensor = slave(0x10, 2, 1);
    // Two bytes at register 0xfffe reach 0xffff, the last register a 2-byte address can name.
    ASSERT_EQ(KELZO_SUCCESS, device->i2c_write(sensor, 0xfffe, MemoryView(data.data(), 2)));
    Bytes reg(2);
    MemoryView reg_view(reg.data(), reg.size());
    ASSERT_EQ(KELZO_SUCCESS, device->i2c_read(sensor, 0xfffe, reg_view));
    EXPECT_EQ((Bytes{1, 2}), reg);
    // Another bus, another slave: other registers.
    ASSERT_EQ(KELZO_SUCCESS, device->i2c_read(slave(0x10, 2, 0), 0xfffe, reg_view));
    EXPECT_EQ((Bytes{0, 0}), reg);

    // An NN-core reset keeps memory: 0x0fff still holds 1.
    ASSERT_EQ(KELZO_SUCCESS, device->reset(KELZO_RESET_DEVICE_MODE_NN_CORE));
    ASSERT_EQ(KELZO_SUCCESS, device->read_memory(0x0fff, view));
    EXPECT_EQ(1, out[0]);
    // A soft reset clears both memory and I2C registers. The 7-byte view read from 0x0fff then
    // comes back all zero.
    ASSERT_EQ(KELZO_SUCCESS, device->reset(KELZO_RESET_DEVICE_MODE_SOFT));
    ASSERT_EQ(KELZO_SUCCESS, device->read_memory(0x0fff, view));
    EXPECT_EQ(Bytes(7, 0), out);
    ASSERT_EQ(KELZO_SUCCESS, device->i2c_read(sensor, 0xfffe, reg_view));
    EXPECT_EQ((Bytes{0, 0}), reg);
}

TEST_F(DeviceControlTest, ValuesOutsideTheirRangeAreRefused)
{
    auto device = open_device();
    uint8_t byte = 0;
    MemoryView one(&byte, 1);
    MemoryView two(&byte, 2); // never touched: every call below is refused first
    // A view with a null pointer but a nonzero size, so the call is refused for the pointer rather
    // than the length.
    MemoryView null_view(static_cast<void *>(nullptr), 1);
    auto bad_endianness = slave(0x10);
    // An endianness value outside the enum's named values.
    bad_endianness.endianness = static_cast<kelzo_endianness_t>(2);
    // Each case pairs a label with a call. The label is streamed into the failure message so a
    // failing case can be identified. Worked edges: 0xffffffff + 2 runs one byte past the address
    // space; register 0x100 does not fit a 1-byte address; 0xff + 2 bytes runs past register 0xff.
    const std::pair<const char *, std::function<kelzo_status()>> cases[] = {
        {"memory past the address space", [&] { return device->read_memory(0xffffffff, two); }},
        {"direct memory past the address space", [&] { return device->direct_write_memory(0xffffffff, &byte, 2); }},
        {"null memory view", [&] { return device->write_memory(0, null_view); }},
        {"null direct buffer", [&] { return device->direct_read_memory(0, nullptr, 1); }},
        {"register address width 3", [&] { return device->i2c_read(slave(0x10, 3), 0, one); }},
        {"register past its width", [&] { return device->i2c_write(slave(0x10, 1), 0x100, one); }},
        {"transfer past the register space", [&] { return device->i2c_read(slave(0x10, 1), 0xff, two); }},
        {"endianness 2", [&] { return device->i2c_read(bad_endianness, 0, one); }},
        {"null I2C view", [&] { return device->i2c_write(slave(0x10), 0, null_view); }},
        {"reset mode 4", [&] { return device->reset(static_cast<kelzo_reset_device_mode_t>(4)); }},
        {"watchdog of CPU 2", [&] { return device->wd_enable(static_cast<kelzo_cpu_id_t>(2)); }},
        {"watchdog mode 2",
         [&] { return device->wd_config(KELZO_CPU_ID_0, 10, static_cast<kelzo_watchdog_mode_t>(2)); }},
        {"system state of CPU 2",
         [&] { return device->previous_system_state(static_cast<kelzo_cpu_id_t>(2)).status(); }},
        {"sleep state 2", [&] { return device->set_sleep_state(static_cast<kelzo_sleep_state_e>(2)); }},
        {"logger interface 4", [&] { return device->set_fw_logger(KELZO_FW_LOGGER_LEVEL_INFO, 4); }},
        {"slave endianness 2", [&] { return device->sensor_set_generic_i2c_slave(0x10, 1, 0, 0, 2); }},
        {"notification id 11",
         [&] { return device->set_notification_callback({}, static_cast<kelzo_notification_id_t>(11), nullptr); }},
        {"cache read offset before its start", [&] { return device->update_cache_read_offset(-1); }},
    };
    for (const auto &c : cases) {
        // Every case must be refused with the generic argument status.
        EXPECT_EQ(KELZO_INVALID_ARGUMENT, c.second()) << c.first;
    }
    // An out-of-range logger level has its own status, distinct from KELZO_INVALID_ARGUMENT.
    EXPECT_EQ(KELZO_INVALID_LOGGER_LEVEL, device->set_fw_logger(static_cast<kelzo_fw_logger_level_t>(6), 1));

    // The fields are cache_size, current_read_offset and write_offset_delta, in that order, as the
    // journal case below names them. Here that is size 100, read offset 10, delta 0.
    ASSERT_EQ(KELZO_SUCCESS, device->init_cache_info({100, 10, 0}));
    // 10 + 90 = 100 is allowed: the read offset may reach the cache size.
    EXPECT_EQ(KELZO_SUCCESS, device->update_cache_read_offset(90));
    // 100 + 1 = 101 passes the cache size and is refused.
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, device->update_cache_read_offset(1));
    // 100 - 100 = 0 is allowed, whereas going below 0 is refused, as the -1 case above shows.
    EXPECT_EQ(KELZO_SUCCESS, device->update_cache_read_offset(-100));
    EXPECT_EQ(0u, device->get_cache_info()->current_read_offset);
    // A read offset of 11 past a cache size of 10 is refused at initialisation.
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, device->init_cache_info({10, 11, 0}));
}

TEST_F(DeviceControlTest, EveryOperationAsksItsFaultAndJournalsItsArguments)
{
    uint8_t bytes[4] = {1, 2, 3, 4};
    MemoryView view(bytes, sizeof(bytes));
    const auto sensor = slave(0x36, 2, 3);
    const json slave_json = {{"slave_address", 0x36},
                             {"register_address_size", 2},
                             {"bus_index", 3},
                             {"should_hold_bus", false},
                             {"endianness", 1}};
    // Takes args by value, so each call merges the extra keys into a fresh copy and slave_json is
    // never changed.
    const auto with = [](json args, const json &more) {
        args.update(more);
        return args;
    };
    struct Case {
        const char *operation;
        const char *argument; // what the fault names; null: the operation takes none
        std::function<kelzo_status(Device &)> call;
        // The exact args object the journal line must hold for this call.
        json args;
    };
    // An argument string is given only where the fault can name one argument. Each such argument
    // is written in decimal: "54" is slave 0x36, and "3" is the reset mode.
    const std::vector<Case> cases = {
        {"identify", nullptr, [](Device &d) { return d.identify().status(); }, json::object()},
        {"core_identify", nullptr, [](Device &d) { return d.core_identify().status(); }, json::object()},
        {"get_health_information", nullptr, [](Device &d) { return d.get_health_information().status(); },
         json::object()},
        {"reset", "3", [](Device &d) { return d.reset(KELZO_RESET_DEVICE_MODE_FORCED_SOFT); }, {{"mode", 3}}},
        {"test_chip_memories", nullptr, [](Device &d) { return d.test_chip_memories(); }, json::object()},
        {"continue_context_switch_breakpoint",
         "0",
         [](Device &d) { return d.continue_context_switch_breakpoint(0); },
         {{"breakpoint_id", 0}}},
        {"wd_enable", "1", [](Device &d) { return d.wd_enable(KELZO_CPU_ID_1); }, {{"cpu_id", 1}}},
        {"wd_disable", "0", [](Device &d) { return d.wd_disable(KELZO_CPU_ID_0); }, {{"cpu_id", 0}}},
        {"wd_config",
         "1",
         [](Device &d) { return d.wd_config(KELZO_CPU_ID_1, 500, KELZO_WATCHDOG_MODE_HW_ONLY); },
         {{"cpu_id", 1}, {"wd_cycles", 500}, {"wd_mode", 1}}},
        {"previous_system_state",
         "0",
         [](Device &d) { return d.previous_system_state(KELZO_CPU_ID_0).status(); },
         {{"cpu_id", 0}}},
        {"set_pause_frames",
         nullptr,
         [](Device &d) { return d.set_pause_frames(true); },
         {{"rx_pause_frames_enable", true}}},
        {"set_throttling_state",
         nullptr,
         [](Device &d) { return d.set_throttling_state(false); },
         {{"should_activate", false}}},
        {"get_throttling_state", nullptr, [](Device &d) { return d.get_throttling_state().status(); }, json::object()},
        {"set_overcurrent_state",
         nullptr,
         [](Device &d) { return d.set_overcurrent_state(true); },
         {{"should_activate", true}}},
        {"get_overcurrent_state", nullptr, [](Device &d) { return d.get_overcurrent_state().status(); },
         json::object()},
        {"set_sleep_state",
         nullptr,
         [](Device &d) { return d.set_sleep_state(KELZO_SLEEP_STATE_SLEEPING); },
         {{"sleep_state", 0}}},
        {"read_memory",
         nullptr,
         [&](Device &d) { return d.read_memory(0x100, view); },
         {{"address", 0x100}, {"size", 4}}},
        {"write_memory",
         nullptr,
         [&](Device &d) { return d.write_memory(0x200, view); },
         {{"address", 0x200}, {"size", 4}}},
        {"direct_read_memory",
         nullptr,
         [&](Device &d) { return d.direct_read_memory(1, bytes, 2); },
         {{"address", 1}, {"size", 2}}},
        {"direct_write_memory",
         nullptr,
         [&](Device &d) { return d.direct_write_memory(2, bytes, 3); },
         {{"address", 2}, {"size", 3}}},
        {"i2c_read", "54", [&](Device &d) { return d.i2c_read(sensor, 0x3000, view); },
         with(slave_json, {{"register_address", 0x3000}, {"size", 4}})},
        {"i2c_write", "54", [&](Device &d) { return d.i2c_write(sensor, 0x3002, view); },
         with(slave_json, {{"register_address", 0x3002}, {"size", 4}})},
        {"firmware_update",
         nullptr,
         [&](Device &d) { return d.firmware_update(view, false); },
         {{"size", 4}, {"should_reset", false}}},
        {"second_stage_update", nullptr, [&](Device &d) { return d.second_stage_update(bytes, 3); }, {{"size", 3}}},
        {"read_board_config", nullptr, [](Device &d) { return d.read_board_config().status(); }, json::object()},
        {"write_board_config", nullptr, [&](Device &d) { return d.write_board_config(view); }, {{"size", 4}}},
        {"examine_user_config", nullptr, [](Device &d) { return d.examine_user_config().status(); }, json::object()},
        {"read_user_config", nullptr, [](Device &d) { return d.read_user_config().status(); }, json::object()},
        {"write_user_config", nullptr, [&](Device &d) { return d.write_user_config(view); }, {{"size", 4}}},
        {"erase_user_config", nullptr, [](Device &d) { return d.erase_user_config(); }, json::object()},
        {"sensor_store_config",
         "5",
         [](Device &d) { return d.sensor_store_config(5, 3, 2, 4, 5, 6, "s.csv", "n"); },
         {{"section_index", 5},
          {"sensor_type", 3},
          {"reset_config_size", 2},
          {"config_height", 4},
          {"config_width", 5},
          {"config_fps", 6},
          {"config_file_path", "s.csv"},
          {"config_name", "n"}}},
        {"store_isp_config",
         nullptr,
         [](Device &d) { return d.store_isp_config(1, 2, 3, 4, "a", "b", "c"); },
         {{"reset_config_size", 1},
          {"config_height", 2},
          {"config_width", 3},
          {"config_fps", 4},
          {"isp_static_config_file_path", "a"},
          {"isp_runtime_config_file_path", "b"},
          {"config_name", "c"}}},
        {"sensor_set_i2c_bus_index",
         nullptr,
         [](Device &d) { return d.sensor_set_i2c_bus_index(1, 2); },
         {{"sensor_type", 1}, {"bus_index", 2}}},
        {"sensor_load_and_start_config",
         "4",
         [](Device &d) { return d.sensor_load_and_start_config(4); },
         {{"section_index", 4}}},
        {"sensor_reset", "6", [](Device &d) { return d.sensor_reset(6); }, {{"section_index", 6}}},
        {"sensor_set_generic_i2c_slave",
         nullptr,
         [](Device &d) { return d.sensor_set_generic_i2c_slave(0x48, 2, 1, 1, 0); },
         {{"slave_address", 0x48},
          {"register_address_size", 2},
          {"bus_index", 1},
          {"should_hold_bus", 1},
          {"slave_endianness", 0}}},
        {"sensor_get_sections_info", nullptr, [](Device &d) { return d.sensor_get_sections_info().status(); },
         json::object()},
        {"sensor_dump_config",
         "7",
         [](Device &d) { return d.sensor_dump_config(7, "out.csv"); },
         {{"section_index", 7}, {"config_file_path", "out.csv"}}},
        {"set_fw_logger",
         nullptr,
         [](Device &d) { return d.set_fw_logger(KELZO_FW_LOGGER_LEVEL_WARN, 3); },
         {{"level", 3}, {"interface_mask", 3}}},
        {"read_log",
         "1",
         [&](Device &d) { return d.read_log(view, KELZO_CPU_ID_1).status(); },
         {{"size", 4}, {"cpu_id", 1}}},
        {"init_cache_info",
         nullptr,
         [](Device &d) {
             // A negative write_offset_delta must reach the journal unchanged as -1.
             return d.init_cache_info({8, 2, -1});
         },
         {{"cache_size", 8}, {"current_read_offset", 2}, {"write_offset_delta", -1}}},
        {"get_cache_info", nullptr, [](Device &d) { return d.get_cache_info().status(); }, json::object()},
        {"update_cache_read_offset",
         nullptr,
         [](Device &d) { return d.update_cache_read_offset(-3); },
         {{"read_offset_delta", -3}}},
        {"set_notification_callback",
         "9",
         [](Device &d) {
             return d.set_notification_callback({}, KELZO_NOTIFICATION_ID_CONTEXT_SWITCH_BREAKPOINT_REACHED, nullptr);
         },
         {{"notification_id", 9}}},
        {"remove_notification_callback",
         "2",
         [](Device &d) {
             return d.remove_notification_callback(KELZO_NOTIFICATION_ID_HEALTH_MONITOR_DATAFLOW_SHUTDOWN);
         },
         {{"notification_id", 2}}},
    };

    json faults = json::array();
    for (const auto &c : cases) {
        // Every listed operation gets a fault with status 8.
        json fault = {{"operation", c.operation}, {"status", 8}};
        // Where the operation takes an argument, a decoy fault with status 9 and argument "x" is
        // listed first. The call must still return the status 8 outcome, which proves faults match
        // on the argument and not on the operation alone.
        if (nullptr != c.argument) {
            fault["argument"] = c.argument;
            // The same operation with another argument neither fails nor counts.
            faults.push_back({{"operation", c.operation}, {"status", 9}, {"argument", "x"}});
        }
        faults.push_back(fault);
    }
    // A device with no other settings, so each operation's outcome comes only from its fault.
    use_devices(json({{"devices", {{{"id", "0000:01:00.0"}, {"faults", faults}}}}}).dump());
    const auto journal = m_dir + "/journal.jsonl";
    ::setenv("KELZORT_SIM_JOURNAL", journal.c_str(), 1);
    auto device = open_device();
    for (const auto &c : cases) {
        // A fault status of 8 must surface to the caller as KELZO_INTERNAL_FAILURE.
        EXPECT_EQ(KELZO_INTERNAL_FAILURE, c.call(*device)) << c.operation;
        // The whole journal is reread after each call, and its last line must belong to the call
        // just made.
        const auto lines = read_lines(journal);
        ASSERT_FALSE(lines.empty());
        const auto line = json::parse(lines.back());
        // The journal records the raw fault status 8, not the mapped caller status.
        EXPECT_EQ(json({{"device", "0000:01:00.0"}, {"operation", c.operation}, {"args", c.args}, {"status", 8}}),
                  line);
    }
    EXPECT_EQ(Bytes({1, 2, 3, 4}), Bytes(bytes, bytes + 4)); // failed reads leave the caller's bytes alone
}

namespace {

// Waits (up to a generous limit, so that a loaded machine passes) until `done` holds.
bool eventually(const std::function<bool()> &done)
{
    // A deadline 20 s ahead, polled every 1 ms. The function returns false rather than failing, so
    // each caller decides between ASSERT and EXPECT.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

TEST_F(DeviceControlTest, NotificationsReachTheirCallbackOnARuntimeThreadUntilRemoved)
{
    // Id 1 fires once, 5 ms after registration, with the given body. Id 8 repeats every 2 ms with
    // no body.
    use_devices(R"({"devices": [{"id": "0000:01:00.0", "notifications": [
        {"id": 1, "body": "0100000007000000", "delay_ms": 5},
        {"id": 8, "interval_ms": 2}]}]})");
    auto device = open_device();
    // The callback writes this on a runtime thread while the test reads it, so every access takes
    // the mutex.
    struct Seen {
        std::mutex mutex;
        std::vector<kelzo_notification_t> notifications;
        std::thread::id thread;
        Device *device = nullptr;
        void *opaque = nullptr;
    };
    // Held through a shared_ptr so the runtime's copies of the callback keep it alive even after
    // the test's stack unwinds.
    auto seen = std::make_shared<Seen>();
    const auto token = std::make_shared<int>(0); // counts the runtime's copies of the callback
    // Only the address matters: it must come back unchanged as the callback's opaque pointer.
    int marker = 0;
    const Device::NotificationCallback callback = [seen, token](Device &from, const kelzo_notification_t &n,
                                                                void *opaque) {
        std::lock_guard<std::mutex> lock(seen->mutex);
        seen->notifications.push_back(n);
        seen->thread = std::this_thread::get_id();
        seen->device = &from;
        seen->opaque = opaque;
    };
    // Reads the count under the lock, because the callback may be appending at the same moment.
    const auto count = [&] {
        std::lock_guard<std::mutex> lock(seen->mutex);
        return seen->notifications.size();
    };
    ASSERT_EQ(KELZO_SUCCESS, device->set_notification_callback(
                                 callback, KELZO_NOTIFICATION_ID_HEALTH_MONITOR_TEMPERATURE_ALARM, &marker));
    // The one-shot alarm must arrive exactly once.
    ASSERT_TRUE(eventually([&] { return 1 == count(); }));
    {
        std::lock_guard<std::mutex> lock(seen->mutex);
        const auto &n = seen->notifications[0];
        EXPECT_EQ(KELZO_NOTIFICATION_ID_HEALTH_MONITOR_TEMPERATURE_ALARM, n.id);
        // The first notification delivered carries sequence 0.
        EXPECT_EQ(0u, n.sequence);
        EXPECT_EQ(KELZO_TEMPERATURE_PROTECTION_TEMPERATURE_ZONE_ORANGE,
                  n.body.health_monitor_temperature_alarm_notification.temperature_zone);
        EXPECT_EQ(7u, n.body.health_monitor_temperature_alarm_notification.alarm_ts_id);
        // Delivery happens on a thread other than the test's own.
        EXPECT_NE(std::this_thread::get_id(), seen->thread);
        // The callback receives the same Device object that registered it.
        EXPECT_EQ(device.get(), seen->device);
        EXPECT_EQ(&marker, seen->opaque);
    }

    // A repeating notification comes until its callback is removed; then the runtime drops its copies.
    ASSERT_EQ(KELZO_SUCCESS, device->set_notification_callback(callback, KELZO_NOTIFICATION_ID_DEBUG, nullptr));
    // Four in total means the alarm plus at least three repeats of id 8.
    ASSERT_TRUE(eventually([&] { return count() >= 4; }));
    ASSERT_EQ(KELZO_SUCCESS, device->remove_notification_callback(KELZO_NOTIFICATION_ID_DEBUG));
    const auto at_removal = count();
    // Removing a callback that is already removed still succeeds.
    EXPECT_EQ(KELZO_SUCCESS, device->remove_notification_callback(KELZO_NOTIFICATION_ID_DEBUG));
    // 20 ms is about ten 2 ms intervals, enough for more deliveries to show up if removal had not
    // taken effect.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(count(), at_removal + 1); // one may have been on its way
    {
        std::lock_guard<std::mutex> lock(seen->mutex);
        // Index 0 was checked above. The check expects sequence numbers to continue across both
        // ids: the alarm took 0, and each later notification takes the next number.
        for (size_t i = 1; i < seen->notifications.size(); ++i) {
            EXPECT_EQ(i, seen->notifications[i].sequence);
        }
    }
    // Removing the last callback lets the runtime release every copy it holds.
    ASSERT_EQ(KELZO_SUCCESS,
              device->remove_notification_callback(KELZO_NOTIFICATION_ID_HEALTH_MONITOR_TEMPERATURE_ALARM));
    // Only `token` and the test's `callback` still hold it.
    EXPECT_TRUE(eventually([&] { return 2 == token.use_count(); }));
}

TEST_F(DeviceControlTest, RemovingOrDestroyingWhileACallbackWaitsOnTheCallersLockDoesNotDeadlock)
{
    use_devices(R"({"devices": [{"id": "0000:01:00.0", "notifications": [{"id": 8, "interval_ms": 1}]}]})");
    auto device = open_device();
    // The callback needs the lock that the caller holds while it removes and destroys, as a callback that needs
    // an interpreter lock does.
    struct Shared {
        // Stands for a lock that the caller keeps while calling into the device, and that a
        // callback also needs.
        std::mutex callers_lock;
        std::atomic<int> entered{0};
        std::atomic<int> finished{0};
    };
    auto shared = std::make_shared<Shared>();
    // The test thread holds this lock through both the remove and the destroy below.
    std::unique_lock<std::mutex> held(shared->callers_lock);
    ASSERT_EQ(KELZO_SUCCESS, device->set_notification_callback(
                                 [shared](Device &, const kelzo_notification_t &, void *) {
                                     // Incremented before blocking, so the test knows a callback
                                     // is stuck waiting on the lock.
                                     ++shared->entered;
                                     std::lock_guard<std::mutex> lock(shared->callers_lock);
                                     ++shared->finished;
                                 },
                                 KELZO_NOTIFICATION_ID_DEBUG, nullptr));
    // From here on, one callback is blocked on the lock that the test thread holds.
    ASSERT_TRUE(eventually([&] { return shared->entered > 0; }));
    // Must return while that callback is still blocked. Waiting for the callback to finish would
    // deadlock the test.
    EXPECT_EQ(KELZO_SUCCESS, device->remove_notification_callback(KELZO_NOTIFICATION_ID_DEBUG));
    // A second callback that also blocks on the same lock, so the destroy below faces a waiting
    // callback too.
    ASSERT_EQ(KELZO_SUCCESS, device->set_notification_callback(
                                 [shared](Device &, const kelzo_notification_t &, void *) {
                                     std::lock_guard<std::mutex> lock(shared->callers_lock);
                                 },
                                 KELZO_NOTIFICATION_ID_DEBUG, nullptr));
    // Destroying the device must not wait for the blocked callbacks either.
    device.reset();
    // Zero finished proves that both remove and destroy returned without waiting for the callback.
    EXPECT_EQ(0, shared->finished.load());
    held.unlock();
    // After unlocking, the first callback finishes, which is the only one that counts. A use count
    // of 1 then means every callback copy has been released.
    EXPECT_TRUE(eventually([&] { return 1 == shared->finished.load() && 1 == shared.use_count(); }));
}

TEST_F(DeviceControlTest, EthernetBoardsAreFoundByInterfaceNameOrAddressFromTheDeviceSet)
{
    // A fault on scan_eth for interface simeth9 only. The device set mixes a board with an
    // interface and a host address, one with neither, a non-Ethernet id, one with only an
    // interface, and one on simeth9.
    use_devices(R"({"faults": [{"operation": "scan_eth", "status": 19, "argument": "simeth9"}],
      "devices": [
        {"id": "10.0.0.2", "interface": "simeth0", "host_address": "10.0.0.1"},
        {"id": "10.0.1.2"},
        {"id": "0000:01:00.0"},
        {"id": "10.0.2.2", "interface": "simeth1"},
        {"id": "10.0.3.2", "interface": "simeth9"}]})");
    const auto journal = m_dir + "/journal.jsonl";
    ::setenv("KELZORT_SIM_JOURNAL", journal.c_str(), 1);
    // Turns each board's device address into dotted text, keeping the order of the scan result.
    const auto addresses = [](const kelzort::Expected<std::vector<kelzo_eth_device_info_t>> &boards) {
        std::vector<std::string> texts;
        for (const auto &board : *boards) {
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &board.device_address.sin_addr, text, sizeof(text));
            texts.push_back(text);
        }
        return texts;
    };
    using Texts = std::vector<std::string>;
    // 3000 ms is the value that must appear as timeout_ms in the journal below.
    const auto timeout = std::chrono::milliseconds(3000);

    auto boards = Device::scan_eth("simeth0", timeout);
    ASSERT_TRUE(boards);
    EXPECT_EQ((Texts{"10.0.0.2", "10.0.1.2"}), addresses(boards)); // a board with no interface answers on any
    char host[INET_ADDRSTRLEN] = {};
    // The first board reports the host_address given for it in the device set.
    inet_ntop(AF_INET, &(*boards)[0].host_address.sin_addr, host, sizeof(host));
    EXPECT_EQ("10.0.0.1", std::string(host));
    EXPECT_EQ((Texts{"10.0.1.2"}), addresses(Device::scan_eth("lo", timeout))); // the host's own interface
    // A board that names only its interface answers only through that interface's addresses (none known here).
    EXPECT_EQ((Texts{"10.0.0.2", "10.0.1.2"}), addresses(Device::scan_eth_by_host_address("10.0.0.1", timeout)));
    // The loopback address finds only the board that names no interface.
    EXPECT_EQ((Texts{"10.0.1.2"}), addresses(Device::scan_eth_by_host_address("127.0.0.1", timeout)));

    // An unknown name, a name with extra shell characters, an empty name and an unmatched host
    // address all report not found.
    EXPECT_EQ(KELZO_NOT_FOUND, Device::scan_eth("nosuchif0", timeout).status());
    EXPECT_EQ(KELZO_NOT_FOUND, Device::scan_eth("simeth0; reboot", timeout).status());
    EXPECT_EQ(KELZO_NOT_FOUND, Device::scan_eth("", timeout).status());
    EXPECT_EQ(KELZO_NOT_FOUND, Device::scan_eth_by_host_address("192.0.2.77", timeout).status());
    // "10.0.0" is not a complete dotted-quad address, so it is refused as an argument rather than
    // reported as not found.
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, Device::scan_eth_by_host_address("10.0.0", timeout).status());
    // The fault's status 19 reaches the caller as KELZO_SOCKET_FAILURE.
    EXPECT_EQ(KELZO_SOCKET_FAILURE, Device::scan_eth("simeth9", timeout).status());
    // A scan belongs to no device, so the journal line's device is null.
    const auto last = json::parse(read_lines(journal).back());
    EXPECT_EQ(json({{"device", nullptr},
                    {"operation", "scan_eth"},
                    {"args", {{"interface_name", "simeth9"}, {"timeout_ms", 3000}}},
                    {"status", 19}}),
              last);

    kelzo_eth_device_info_t infos[1];
    size_t count = 0;
    // The C entry point, given room for one result, finds the single board on simeth1.
    EXPECT_EQ(KELZO_SUCCESS, kelzo_scan_ethernet_devices("simeth1", infos, 1, &count, 100));
    EXPECT_EQ(1u, count);

    // Opens the board found on simeth1, with port 22401, a 1000 ms timeout and 3 attempts. All
    // four values must appear in the journal line.
    auto device = Device::create_eth("10.0.2.2", 22401, 1000, 3);
    ASSERT_TRUE(device);
    EXPECT_STREQ("10.0.2.2", (*device)->get_device_id());
    EXPECT_EQ(json({{"device", "10.0.2.2"},
                    {"operation", "create_eth"},
                    {"args",
                     {{"device_address", "10.0.2.2"},
                      {"port", 22401},
                      {"timeout_milliseconds", 1000},
                      {"max_number_of_attempts", 3}}},
                    {"status", 0}}),
              json::parse(read_lines(journal).back()));
    // An id that is in the device set but is not an IPv4 address is refused as an argument.
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, Device::create_eth("0000:01:00.0", 0, 0, 0).status());
    testing::internal::CaptureStderr();
    // An address absent from the device set reports not found and names the address on stderr.
    EXPECT_EQ(KELZO_NOT_FOUND, Device::create_eth("10.0.9.9", 0, 0, 0).status());
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("no device '10.0.9.9'"));
}
