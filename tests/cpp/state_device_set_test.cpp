/*
 * Tests how the simulated runtime finds its devices. A device set comes from the file named by
 * KELZORT_SIM_DEVICES, or one default PCIe device is used when that variable is unset or empty,
 * and it feeds scan, scan_pcie, create, create_pcie and get_device_type. Problems in the file are
 * reported on stderr with the file name and the place in the document. SimTest's SetUp clears the
 * variable before each test, so use_devices must be called before the call under test. PCIe
 * address parsing and formatting are checked on their own, without the fixture.
 */
#include "kelzort/device.hpp"
#include "sim/control/sim_device.hpp"
#include "sim_test_env.hpp"
#include "state/device_set.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using kelzort::Device;

namespace {

// Two PCIe entries (one typed by its id, one declared), an Ethernet entry and an integrated one.
// The tests depend on this order, since scan returns ids in file order.
const char *MIXED_SET = R"({
  "devices": [
    {"id": "0000:02:00.0"},
    {"id": "192.168.1.10"},
    {"id": "0001:0a:1f.7", "type": "pcie"},
    {"id": "soc0", "type": "integrated"}
  ]
})";

// Folds a failed scan into a one-element list, so a single EXPECT_EQ catches both a failure and a
// wrong list.
std::vector<std::string> ids_or_empty()
{
    auto ids = Device::scan();
    return ids ? *ids : std::vector<std::string>{"<failed>"};
}

} // namespace

using DeviceSetTest = SimTest;

TEST_F(DeviceSetTest, WithoutADeviceSetThereIsOnePcieDevice)
{
    // SetUp unset KELZORT_SIM_DEVICES, so this is the built-in default set.
    EXPECT_EQ(std::vector<std::string>{"0000:01:00.0"}, ids_or_empty());
    ::setenv("KELZORT_SIM_DEVICES", "", 1); // empty counts as unset
    EXPECT_EQ(std::vector<std::string>{"0000:01:00.0"}, ids_or_empty());

    // The short form without a domain resolves to the same full id, and both spellings report the
    // PCIe type.
    for (const char *id : {"0000:01:00.0", "01:00.0"}) {
        auto device = Device::create(id);
        ASSERT_TRUE(device) << id;
        EXPECT_STREQ("0000:01:00.0", (*device)->get_device_id());
        ASSERT_TRUE((*device)->get_type());
        EXPECT_EQ(Device::PCIE, *(*device)->get_type());
    }
    // The default device's address parses to bus 1, in line with its id.
    auto pcie = Device::scan_pcie();
    ASSERT_TRUE(pcie);
    ASSERT_EQ(1u, pcie->size());
    EXPECT_EQ(1u, (*pcie)[0].bus);
}

TEST_F(DeviceSetTest, ScanListsDevicesInFileOrder)
{
    use_devices(MIXED_SET);
    // The Ethernet board answers only an Ethernet search.
    EXPECT_EQ((std::vector<std::string>{"0000:02:00.0", "0001:0a:1f.7", "soc0"}), ids_or_empty());

    // scan_pcie keeps only the two PCIe entries, in file order; the second carries the hex fields
    // of its id: domain 1, device 0x1f, function 7.
    auto pcie = Device::scan_pcie();
    ASSERT_TRUE(pcie);
    ASSERT_EQ(2u, pcie->size());
    EXPECT_EQ(2u, (*pcie)[0].bus);
    EXPECT_EQ(1u, (*pcie)[1].domain);
    EXPECT_EQ(0x1fu, (*pcie)[1].device);
    EXPECT_EQ(7u, (*pcie)[1].func);

    // An empty list is a valid set and scans to no ids, not to an error.
    use_devices(R"({"devices": []})");
    EXPECT_TRUE(ids_or_empty().empty());
}

TEST_F(DeviceSetTest, CreateFindsADeviceByAnySpellingOfItsId)
{
    use_devices(MIXED_SET);
    // Each pair holds the spelling asked for and the canonical id expected back. A missing domain
    // is filled from the matching entry, and hex digits match in either case.
    const std::pair<const char *, const char *> cases[] = {
        {"0000:02:00.0", "0000:02:00.0"}, {"02:00.0", "0000:02:00.0"},      {"0001:0A:1F.7", "0001:0a:1f.7"},
        {"0a:1f.7", "0001:0a:1f.7"},      {"192.168.1.10", "192.168.1.10"}, {"soc0", "soc0"},
    };
    for (const auto &c : cases) {
        auto device = Device::create(c.first);
        ASSERT_TRUE(device) << c.first;
        EXPECT_STREQ(c.second, (*device)->get_device_id()) << c.first;
    }

    EXPECT_EQ(Device::ETH, *Device::get_device_type("192.168.1.10"));
    EXPECT_EQ(Device::PCIE, *Device::get_device_type("02:00.0"));
    EXPECT_EQ(Device::INTEGRATED, *Device::get_device_type("soc0"));
    EXPECT_EQ(Device::ETH, *(*Device::create("192.168.1.10"))->get_type());

    // create_pcie takes the parsed fields directly; the id it reports has a four-digit domain and
    // lower-case hex.
    auto by_info = Device::create_pcie(kelzo_pcie_device_info_t{1, 0x0a, 0x1f, 7});
    ASSERT_TRUE(by_info);
    EXPECT_STREQ("0001:0a:1f.7", (*by_info)->get_device_id());
    // KELZO_PCIE_ANY_DOMAIN matches bus 2, device 0, function 0 in whichever domain holds it, here
    // domain 0.
    auto any_domain = Device::create_pcie(kelzo_pcie_device_info_t{KELZO_PCIE_ANY_DOMAIN, 2, 0, 0});
    ASSERT_TRUE(any_domain);
    EXPECT_STREQ("0000:02:00.0", (*any_domain)->get_device_id());
}

TEST_F(DeviceSetTest, UnknownIdsAreNotFound)
{
    use_devices(MIXED_SET);
    // None of these is in the mixed set. The default device is gone once a file is in use, domain
    // 2 differs, integrated ids match case-sensitively, and empty, wildcard or space-padded text
    // is neither trimmed nor matched loosely.
    for (const char *id : {"0000:01:00.0", "0002:02:00.0", "192.168.1.11", "SOC0", "", "*", "02:00.0 "}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(KELZO_NOT_FOUND, Device::create(id).status()) << id;
        const auto err = testing::internal::GetCapturedStderr();
        // The message quotes the id in single quotes, so even an empty id leaves a findable "''"
        // in it.
        EXPECT_NE(std::string::npos, err.find(std::string("'") + id + "'")) << err;
        EXPECT_EQ(KELZO_NOT_FOUND, Device::get_device_type(id).status()) << id;
    }
    testing::internal::CaptureStderr();
    // A well-formed but absent address gives NOT_FOUND, and its stderr is captured only to keep
    // the output quiet. Bus 0x100 does not fit two hex digits, so it is refused as an argument.
    EXPECT_EQ(KELZO_NOT_FOUND, Device::create_pcie(kelzo_pcie_device_info_t{0, 3, 0, 0}).status());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, Device::create_pcie(kelzo_pcie_device_info_t{0, 0x100, 0, 0}).status());
}

// Parsing is strict: four domain digits or none, exactly two bus and two device digits, one
// function digit, hex in either case, and nothing before or after.
TEST(PcieDeviceInfo, ParsesOnlyWellFormedAddresses)
{
    struct Case {
        const char *text;
        uint32_t domain, bus, device, func;
    };
    const Case good[] = {
        {"0000:01:00.0", 0, 1, 0, 0},
        {"ffff:FF:1f.7", 0xffff, 0xff, 0x1f, 7},
        {"01:00.0", KELZO_PCIE_ANY_DOMAIN, 1, 0, 0},
        {"a0:1e.3", KELZO_PCIE_ANY_DOMAIN, 0xa0, 0x1e, 3},
    };
    // A missing domain parses to KELZO_PCIE_ANY_DOMAIN, not to zero.
    for (const auto &c : good) {
        auto info = Device::parse_pcie_device_info(c.text);
        ASSERT_TRUE(info) << c.text;
        EXPECT_EQ(c.domain, info->domain) << c.text;
        EXPECT_EQ(c.bus, info->bus) << c.text;
        EXPECT_EQ(c.device, info->device) << c.text;
        EXPECT_EQ(c.func, info->func) << c.text;
    }
    // "0000:01:20.0" is refused because device 0x20 is 32, past the last of 32 devices, which is
    // 31.
    const char *bad[] = {
        "",
        "*",
        "1:00.0",
        "001:00.0", // bus needs exactly two digits
        "0000:01:00.0x",
        "01:00.0\n",
        " 01:00.0", // nothing around the address
        "00000:01:00.0",
        "000:01:00.0",
        "0000-01:00.0",
        "0000:01-00.0",
        "0000:01:00:0",
        "0000:01:00.8", // eight functions per device
        "0000:01:20.0", // 32 devices per bus
        "0000:0g:00.0",
        "+1:00.0",
        "0x:00.0",
        "192.168.1.10",
    };
    for (const char *text : bad) {
        EXPECT_EQ(KELZO_INVALID_ARGUMENT, Device::parse_pcie_device_info(text).status()) << "'" << text << "'";
    }

    // Formatting inverts parsing: KELZO_PCIE_ANY_DOMAIN drops the domain part, and out-of-range
    // fields (domain 0x10000, function 8) give an error instead of truncated text.
    EXPECT_EQ("000a:0b:1c.5", *Device::pcie_device_info_to_string({0xa, 0xb, 0x1c, 5}));
    EXPECT_EQ("0b:1c.5", *Device::pcie_device_info_to_string({KELZO_PCIE_ANY_DOMAIN, 0xb, 0x1c, 5}));
    EXPECT_FALSE(Device::pcie_device_info_to_string({0x10000, 0, 0, 0}));
    EXPECT_FALSE(Device::pcie_device_info_to_string({0, 0, 0, 8}));
}

// A file that cannot be opened fails every entry point with OPEN_FILE_FAILURE; none of them falls
// back to the default device.
TEST_F(DeviceSetTest, MissingOrUnreadableFileFailsWithItsName)
{
    const auto missing = m_dir + "/no/such.json";
    ::setenv("KELZORT_SIM_DEVICES", missing.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(KELZO_OPEN_FILE_FAILURE, Device::scan().status());
    EXPECT_EQ(KELZO_OPEN_FILE_FAILURE, Device::create("0000:01:00.0").status());
    EXPECT_EQ(KELZO_OPEN_FILE_FAILURE, Device::get_device_type("0000:01:00.0").status());
    EXPECT_EQ(KELZO_OPEN_FILE_FAILURE, Device::scan_pcie().status());
    const auto err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("KELZORT_SIM_DEVICES: cannot open '" + missing + "'")) << err;

    ::setenv("KELZORT_SIM_DEVICES", m_dir.c_str(), 1); // a folder
    testing::internal::CaptureStderr();
    EXPECT_EQ(KELZO_OPEN_FILE_FAILURE, Device::scan().status());
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("cannot open '" + m_dir + "'"));
}

TEST_F(DeviceSetTest, InvalidJsonFailsWithFileAndPosition)
{
    // The trailing comma in the object on the third line makes the JSON invalid; the message gives
    // that line and the file's full path.
    use_devices("{\n  \"devices\": [\n    {\"id\": \"0000:01:00.0\",}\n  ]\n}\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, Device::scan().status());
    const auto err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("invalid JSON at line 3")) << err;
    EXPECT_NE(std::string::npos, err.find(m_dir + "/devices.json")) << err;

    // Empty text, an unclosed brace, a lone non-ASCII byte and text after a complete document are
    // each refused as invalid JSON, here through create rather than scan.
    for (const char *text : {"", "{", "\xff", "{\"devices\": []} trailing"}) {
        use_devices(text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(KELZO_INVALID_ARGUMENT, Device::create("0000:01:00.0").status()) << text;
        EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("invalid JSON")) << text;
    }
}

TEST_F(DeviceSetTest, BadEntriesAreRefusedWithTheirPlace)
{
    // Each case pairs a device set with text that the error must contain. The path prefix
    // (devices[1].id, faults[0].status) locates the bad field. Ids are compared after
    // canonicalising, so "01:00.0" counts as a repeat of "0000:01:00.0", and fault statuses of 0
    // and 256 are both refused.
    const std::pair<const char *, const char *> cases[] = {
        {R"([])", "devices"},
        {R"({})", "devices"},
        {R"({"devices": {}})", "devices"},
        {R"({"devices": [], "extra": 1})", "extra: unknown key"},
        {R"({"devices": [7]})", "devices[0]: expected an object"},
        {R"({"devices": [{}]})", "devices[0].id"},
        {R"({"devices": [{"id": 5}]})", "devices[0].id"},
        {R"({"devices": [{"id": "0000:01:00.0", "type": "usb"}]})", "devices[0].type"},
        {R"({"devices": [{"id": "10.0.0.1", "type": "pcie"}]})", "not a PCIe address"},
        {R"({"devices": [{"id": "0000:01:00.0", "type": "eth"}]})", "not an IPv4 address"},
        {R"({"devices": [{"id": "1.2.3"}]})", "not a PCIe address"},
        {R"({"devices": [{"id": "", "type": "integrated"}]})", "devices[0].id"},
        {R"({"devices": [{"id": "0000:01:00.0"}, {"id": "01:00.0"}]})", "devices[1].id: '0000:01:00.0' appears twice"},
        {R"({"devices": [{"id": "0000:01:00.0", "colour": "red"}]})", "devices[0].colour: unknown key"},
        {R"({"devices": [{"id": "0000:01:00.0", "clock_hz": -1}]})", "devices[0].clock_hz"},
        {R"({"devices": [{"id": "0000:01:00.0", "architecture": "KELZO99"}]})", "unknown architecture"},
        {R"({"devices": [{"id": "0000:01:00.0", "firmware": {"version": "4.19"}}]})", "firmware.version"},
        {R"({"devices": [{"id": "0000:01:00.0", "identity": {"serial_number": "12345678901234567"}}]})",
         "identity.serial_number: longer than 16 bytes"},
        {R"({"devices": [{"id": "0000:01:00.0", "identity": {"eth_mac_address": "00:11:22:33:44:55:66"}}]})",
         "identity.eth_mac_address"},
        {R"({"devices": [{"id": "0000:01:00.0", "identity": {"soc_id": "abc"}}]})", "identity.soc_id"},
        {R"({"devices": [{"id": "0000:01:00.0", "sensors": {"power": "high"}}]})", "sensors.power"},
        {R"({"devices": [{"id": "0000:01:00.0", "capabilities": {"power": 1}}]})", "capabilities.power"},
        {R"({"devices": [{"id": "0000:01:00.0", "faults": {}}]})", "devices[0].faults: expected a list"},
        {R"({"devices": [{"id": "0000:01:00.0", "faults": [{"status": 8}]}]})", "faults[0].operation"},
        {R"({"devices": [{"id": "0000:01:00.0", "faults": [{"operation": "create"}]}]})", "faults[0].status: missing"},
        {R"({"devices": [], "faults": [{"operation": "scan", "status": 0}]})", "faults[0].status"},
        {R"({"devices": [], "faults": [{"operation": "scan", "status": 256}]})", "faults[0].status"},
        {R"({"devices": [], "faults": [{"operation": "scan", "status": 8, "after": -1}]})", "faults[0].after"},
        {R"({"devices": [], "faults": [{"operation": "scan", "status": 8, "argument": 3}]})", "faults[0].argument"},
        {R"({"devices": [{"id": "0000:01:00.0", "interface": "eth0"}]})", "interface: only Ethernet devices"},
        {R"({"devices": [{"id": "10.0.0.2", "interface": "eth0; reboot"}]})", "devices[0].interface: expected 1 to"},
        {R"({"devices": [{"id": "10.0.0.2", "host_address": "10.0.0"}]})", "host_address: expected an IPv4"},
        {R"({"devices": [{"id": "0000:01:00.0", "firmware_log": {"cpu2": ""}}]})", "firmware_log.cpu2: unknown"},
        {R"({"devices": [{"id": "0000:01:00.0", "notifications": [{"id": 11}]}]})", "notifications[0].id"},
        {R"({"devices": [{"id": "0000:01:00.0", "notifications": [{"delay_ms": 1}]}]})",
         "notifications[0].id: missing"},
        {R"({"devices": [{"id": "0000:01:00.0", "notifications": [{"id": 1, "body": "00"}, {"id": 8, "body": "x"}]}]})",
         "notifications[1].body"},
        {R"({"devices": [{"id": "0000:01:00.0", "quirks": {"sections_info_size": -1}}]})", "quirks.sections_info_size"},
    };
    // Every case goes through scan, and each message names the file with its full path.
    for (const auto &c : cases) {
        use_devices(c.first);
        testing::internal::CaptureStderr();
        EXPECT_EQ(KELZO_INVALID_ARGUMENT, Device::scan().status()) << c.first;
        const auto err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find("KELZORT_SIM_DEVICES: bad device set '" + m_dir + "/devices.json'"))
            << err;
        EXPECT_NE(std::string::npos, err.find(c.second)) << c.first << "\n" << err;
    }
}

TEST_F(DeviceSetTest, DescriptionFieldsAreReadWithDefaults)
{
    // The first entry sets most fields; the Ethernet entry sets almost none, so its values below
    // are the defaults.
    const auto path = m_folder.file("full.json", R"({"devices": [
      {"id": "0000:03:00.0", "architecture": "KELZO9H", "clock_hz": 200000000,
       "firmware": {"version": "4.18.2", "is_release": false, "extended_context_switch_buffer": true,
                    "protocol_version": 3, "logger_version": 1},
       "identity": {"board_name": "Board A", "serial_number": "SN1", "part_number": "PN1",
                    "product_name": "Product", "boot_source": "flash", "soc_id": "0102", "lcs": 7,
                    "eth_mac_address": "00:1a:2B:3c:4d:5e", "unit_level_tracking_id": "ff"},
       "features": {"mipi": true},
       "capabilities": {"current": false},
       "sensors": {"power": 2.5, "ts0_temperature": 60, "ts1_temperature": -5.5}},
      {"id": "10.0.0.7", "architecture": 9}
    ]})");
    auto set = kelzort::sim::load_device_set_file(path);
    ASSERT_TRUE(set);
    const auto &full = set->devices[0];
    // The architecture name is stored as a number.
    EXPECT_EQ(3u, full.architecture);
    EXPECT_EQ(200000000u, full.clock_hz);
    // The version text "4.18.2" is split into major, minor and revision.
    EXPECT_EQ(18u, full.firmware.minor);
    EXPECT_EQ(2u, full.firmware.revision);
    EXPECT_FALSE(full.firmware.is_release);
    EXPECT_TRUE(full.firmware.extended_context_switch_buffer);
    EXPECT_EQ(3u, full.firmware.protocol_version);
    EXPECT_EQ("Board A", full.identity.board_name);
    EXPECT_EQ(2u, full.identity.boot_source);
    // The soc_id hex text "0102" gives bytes 1 and 2, and the rest of the array is zero.
    EXPECT_EQ(1, full.identity.soc_id[0]);
    EXPECT_EQ(2, full.identity.soc_id[1]);
    EXPECT_EQ(0, full.identity.soc_id[2]);
    EXPECT_EQ(7, full.identity.lcs);
    // MAC hex digits are accepted in mixed case and stored as bytes.
    EXPECT_EQ((std::array<uint8_t, 6>{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}), full.identity.eth_mac_address);
    EXPECT_EQ(0xff, full.identity.unit_level_tracking_id[0]);
    EXPECT_TRUE(full.features.mipi);
    // Features missing from the file follow the device type: a PCIe entry gets pcie and not
    // ethernet, and mipi from the file is kept.
    EXPECT_TRUE(full.features.pcie);
    EXPECT_FALSE(full.features.ethernet);
    // capabilities.power is absent and defaults to true, while current is false as written.
    EXPECT_TRUE(full.capabilities.power);
    EXPECT_FALSE(full.capabilities.current);
    EXPECT_FLOAT_EQ(2.5f, full.sensors.power);
    EXPECT_FLOAT_EQ(60.0f, full.sensors.ts0_temperature);
    EXPECT_FLOAT_EQ(-5.5f, full.sensors.ts1_temperature);
    // The current sensor is not given, so it takes its default of 450.
    EXPECT_FLOAT_EQ(450.0f, full.sensors.current);

    const auto &eth = set->devices[1];
    // An id shaped like an IPv4 address with no type is taken as Ethernet.
    EXPECT_EQ(Device::ETH, eth.type);
    EXPECT_EQ(9u, eth.architecture); // an unknown architecture number is kept as given
    EXPECT_TRUE(eth.features.ethernet);
    EXPECT_FALSE(eth.features.pcie);
    // The boot source defaults to the same value that "flash" gave above.
    EXPECT_EQ(2u, eth.identity.boot_source);
    EXPECT_EQ(4u, eth.firmware.major);
    EXPECT_EQ(19u, eth.firmware.minor);
    EXPECT_TRUE(eth.faults.empty());
}

// The set changes after create, but the opened device keeps the description it was created with.
TEST_F(DeviceSetTest, AnOpenedDeviceKeepsItsDescription)
{
    use_devices(R"({"devices": [{"id": "0000:01:00.0", "clock_hz": 5}]})");
    auto device = Device::create("01:00.0");
    ASSERT_TRUE(device);
    use_devices(R"({"devices": []})");
    // dynamic_cast reaches the simulator-specific description(), which the public Device interface
    // does not offer.
    const auto *sim = dynamic_cast<kelzort::sim::SimDevice *>(device->get());
    ASSERT_NE(nullptr, sim);
    EXPECT_EQ(5u, sim->description().clock_hz);
    EXPECT_STREQ("0000:01:00.0", sim->get_device_id());
}

TEST_F(DeviceSetTest, TheDocumentedExampleIsAValidDeviceSet)
{
    std::ifstream doc(std::string(KELZORT_SOURCE_DIR) + "/docs/simulated-runtime.md");
    std::stringstream text;
    text << doc.rdbuf();
    const auto all = text.str();
    // Takes the first fenced json block in the docs; start + 8 skips the fence and its newline.
    // With no closing fence, end is npos and the rest of the text is used.
    const auto start = all.find("```json\n");
    ASSERT_NE(std::string::npos, start);
    const auto end = all.find("```", start + 8);
    use_devices(all.substr(start + 8, end - start - 8));
    EXPECT_EQ((std::vector<std::string>{"0000:01:00.0", "0000:02:00.0", "soc0"}), ids_or_empty());
}
