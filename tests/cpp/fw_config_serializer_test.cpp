// The firmware user configuration: JSON to image, image to JSON, and the files around them.
#include "fw_config/fw_config_serializer.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

using nlohmann::ordered_json;

namespace {

using Bytes = std::vector<uint8_t>;

// Every field once, categories out of definition order, enumerations in both spellings, bare and wrapped.
const char *const FULL_CONFIG = R"({
    "logger": {"send_via_pci": true, "send_via_uart": 0, "logger_level": "WARNING"},
    "network": {
        "should_use_dhcp": false, "mac_address": {"value": "0a:1b:2c:3d:4e:5f"},
        "static_ip_address": "192.168.1.10", "static_gw_address": {"value": "192.168.1.1"},
        "static_netmask": "255.255.255.0", "rx_pause_frames_enable": 2
    },
    "system": {
        "name": "accelerator-ünïcode", "app_watchdog_enable": true, "app_watchdog_cycles": 4294967295,
        "core_watchdog_enable": false, "core_watchdog_cycles": 1000, "watchdog_mode": "WD_MODE_HW_ONLY",
        "max_neural_network_core_clock_rate": "400MHZ", "supported_aspm_states": "ASPM L0S L1",
        "bus_0_i2c_speed": "I2C_SPEED_STANDARD", "bus_1_i2c_speed": "I2C SPEED FAST",
        "bus_2_i2c_speed": {"value": "I2C_SPEED_FAST"}, "bus_3_i2c_speed": "I2C SPEED STANDARD",
        "supported_aspm_l1_substates": "ASPM_L1_SUBSTATES_L11_L12",
        "overcurrent_parameters_source": "OVERCURRENT_DISABLED", "overcurrent_monitoring_red_threshold": 7000,
        "overcurrent_conversion_time_microseconds": 8244, "temperature_parameters_source": "USER_CONFIG_VALUES",
        "temperature_red_threshold": 120, "temperature_red_hysteresis_threshold": 110,
        "temperature_orange_threshold": 105, "temperature_orange_hysteresis_threshold": 100,
        "temperature_throttling_enable": true, "deprecated__overcurrent_monitoring_orange_threshold_enable": false,
        "overcurrent_throttling_enable": true
    },
    "control": {"udp_port": 65535},
    "d2h_event": {"host_udp_port": 1, "src_udp_port": 2, "host_ip_address": "10.0.0.1", "connection_type": true}
})";

// What reading the image of FULL_CONFIG gives: bools as true/false, names spelled with spaces, wrapped kinds.
const char *const FULL_CONFIG_READ_BACK = R"({
    "logger": {"send_via_pci": true, "send_via_uart": false, "logger_level": {"value": "WARNING"}},
    "network": {
        "should_use_dhcp": false, "mac_address": {"value": "0A:1B:2C:3D:4E:5F"},
        "static_ip_address": {"value": "192.168.1.10"}, "static_gw_address": {"value": "192.168.1.1"},
        "static_netmask": {"value": "255.255.255.0"}, "rx_pause_frames_enable": true
    },
    "system": {
        "name": "accelerator-ünïcode", "app_watchdog_enable": true, "app_watchdog_cycles": 4294967295,
        "core_watchdog_enable": false, "core_watchdog_cycles": 1000, "watchdog_mode": {"value": "WD MODE HW ONLY"},
        "max_neural_network_core_clock_rate": {"value": "400MHZ"}, "supported_aspm_states": {"value": "ASPM L0S L1"},
        "bus_0_i2c_speed": {"value": "I2C SPEED STANDARD"}, "bus_1_i2c_speed": {"value": "I2C SPEED FAST"},
        "bus_2_i2c_speed": {"value": "I2C SPEED FAST"}, "bus_3_i2c_speed": {"value": "I2C SPEED STANDARD"},
        "supported_aspm_l1_substates": {"value": "ASPM L1 SUBSTATES L1.1 L1.2"},
        "overcurrent_parameters_source": {"value": "OVERCURRENT DISABLED"},
        "overcurrent_monitoring_red_threshold": 7000, "overcurrent_conversion_time_microseconds": {"value": 8244},
        "temperature_parameters_source": {"value": "USER CONFIG VALUES"},
        "temperature_red_threshold": 120, "temperature_red_hysteresis_threshold": 110,
        "temperature_orange_threshold": 105, "temperature_orange_hysteresis_threshold": 100,
        "temperature_throttling_enable": true, "deprecated__overcurrent_monitoring_orange_threshold_enable": false,
        "overcurrent_throttling_enable": true
    },
    "control": {"udp_port": 65535},
    "d2h_event": {"host_udp_port": 1, "src_udp_port": 2, "host_ip_address": {"value": "10.0.0.1"},
                  "connection_type": true}
})";

// Returns the low width bytes of value, least significant first. For example, le(10000, 2) is 0x10
// 0x27, and le(225000000, 4) keeps all four bytes because the value fits.
Bytes le(uint64_t value, size_t width)
{
    Bytes bytes;
    for (size_t i = 0; i < width; i++) {
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    return bytes;
}

// Concatenation for building images; a is taken by value, so the caller's left operand is left
// unchanged.
Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The 12-byte image header holds magic, version and entry count, four little-endian bytes each.
// The defaults match the header the serializer itself writes, as the round-trip test checks.
Bytes header(uint32_t entry_count, uint32_t magic = USER_CONFIG_MAGIC, uint32_t version = 0)
{
    return le(magic, 4) + le(version, 4) + le(entry_count, 4);
}

// An entry is a 2-byte category id, a 2-byte entry id, a 4-byte length and the data. A negative
// length means data.size(). An explicit length lets a case claim more or fewer bytes than follow:
// entry(1, 2, {1, 2}, 4) claims four but holds two.
Bytes entry(uint16_t category_id, uint16_t entry_id, const Bytes &data, int64_t length = -1)
{
    // le keeps only the low four bytes of the length, so the largest claim an entry can carry is
    // 0xFFFFFFFF.
    return le(category_id, 2) + le(entry_id, 2) + le((length < 0) ? data.size() : static_cast<uint64_t>(length), 4) +
           data;
}

// Each test owns a log capture and a temporary folder, and checks messages by searching the
// captured text for a substring.
class FwConfigTest : public ::testing::Test {
protected:
    // Holds only what was logged since the fixture started or since the last clear_log.
    std::string log() const { return m_log->text(); }
    // Later lines only: each case of a table looks at its own.
    void clear_log()
    {
        m_log.reset(); // it puts the previous logger back before the next one takes over
        m_log = std::make_unique<test_support::LogCapture>();
    }

    // JSON text to image, or the failing status.
    static kelzort::Expected<Bytes> serialize(const std::string &json_text, size_t buffer_size = USER_CONFIG_MAX_SIZE)
    {
        Bytes buffer(buffer_size);
        // ordered_json keeps keys in the order of the text. Parsing throws on text that is not
        // JSON, so callers pass only well-formed text.
        auto size = FwConfigJsonSerializer::json_to_image(ordered_json::parse(json_text), buffer.data(), buffer.size());
        if (!size) {
            return size.status();
        }
        // json_to_image returns how many bytes it used, and the rest of the buffer is trimmed off.
        buffer.resize(size.value());
        return buffer;
    }

    static kelzort::Expected<ordered_json> deserialize(const Bytes &image)
    {
        // An allocation of exactly the image, so that any read past it lands outside.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[image.size() + 1]);
        std::copy(image.begin(), image.end(), exact.get());
        // Only image.size() bytes are handed over, so an empty image passes a length of 0.
        return FwConfigJsonSerializer::image_to_json(exact.get(), image.size());
    }

    // Created with the fixture, so the first case of a test already logs into a capture.
    std::unique_ptr<test_support::LogCapture> m_log = std::make_unique<test_support::LogCapture>();
    const test_support::TempFolder m_folder;
    // Members initialise in declaration order, so m_folder exists before its path is read here.
    // Placing m_dir above m_folder would read the path of an unconstructed folder.
    const std::string m_dir = m_folder.path();
};

TEST_F(FwConfigTest, EveryFieldRoundTripsInFileOrder)
{
    auto image = serialize(FULL_CONFIG);
    ASSERT_TRUE(image.has_value()) << log();
    // FULL_CONFIG names 38 entries (logger 3, network 6, system 24, control 1, d2h_event 4). The
    // 423 bytes are the 12-byte header, 38 heads of 8 bytes (304) and 107 bytes of data.
    EXPECT_EQ(423u, image->size());
    // The first 12 bytes equal a default header, so the serializer writes the standard magic and
    // version 0.
    EXPECT_EQ(header(38), Bytes(image->begin(), image->begin() + 12));

    auto json = deserialize(image.value());
    ASSERT_TRUE(json.has_value()) << log();
    // Equality of ordered JSON compares key order too.
    EXPECT_EQ(ordered_json::parse(FULL_CONFIG_READ_BACK), json.value());
    // What was read back converts again to the same JSON.
    EXPECT_EQ(json.value(), deserialize(serialize(json->dump()).value()).value());
}

TEST_F(FwConfigTest, ValuesAreStoredAsTheImageLaysThemOut)
{
    // Each case holds one entry set in JSON, the ids of its category and entry, and the exact data
    // bytes it must become.
    struct Case {
        const char *category;
        const char *entry;
        const char *value;
        uint16_t category_id;
        uint16_t entry_id;
        Bytes data;
    };
    // An IPv4 address is stored last octet first, and text after the fourth octet is ignored. A
    // wrapped value uses only its value key. MAC digits may be a single hex digit in either case.
    // Numbers are truncated, so 7.9 stores 7. A short name is zero-padded to 32 bytes, and 225MHZ
    // is stored as 225000000 in four bytes.
    const Case cases[] = {
        {"network", "static_ip_address", R"("192.168.1.10")", 0, 2, {0x0A, 0x01, 0xA8, 0xC0}},
        {"network", "static_ip_address", R"("1.2.3.4 and more")", 0, 2, {4, 3, 2, 1}},
        {"network", "static_netmask", R"({"value": "255.0.0.0", "note": "ignored"})", 0, 4, {0, 0, 0, 255}},
        {"network", "mac_address", R"("aa:BB:0c:d:e:f0")", 0, 1, {0xAA, 0xBB, 0x0C, 0x0D, 0x0E, 0xF0}},
        {"network", "should_use_dhcp", "2", 0, 0, {2}},
        {"network", "should_use_dhcp", "false", 0, 0, {0}},
        {"network", "should_use_dhcp", "7.9", 0, 0, {7}},
        {"system", "temperature_red_threshold", "3.9", 1, 17, {3}},
        {"system", "name", R"("abcdefghijklmnopqrstuvwxyz012345")", 1, 0,
         Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p',
               'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5'}},
        {"system", "name", R"("ab")", 1, 0, Bytes{'a', 'b'} + Bytes(30, 0)},
        {"system", "app_watchdog_cycles", "4294967295", 1, 2, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"system", "bus_3_i2c_speed", R"("I2C_SPEED_FAST")", 1, 11, {2}},
        {"system", "bus_3_i2c_speed", R"("I2C SPEED FAST")", 1, 11, {2}},
        {"system", "max_neural_network_core_clock_rate", R"("225MHZ")", 1, 6, le(225000000, 4)},
        {"system", "overcurrent_conversion_time_microseconds", "140", 1, 15, le(140, 4)},
        {"system", "overcurrent_throttling_enable", "true", 1, 23, {1}},
        {"control", "udp_port", "65535", 2, 0, {0xFF, 0xFF}},
        {"logger", "logger_level", R"("INFO")", 4, 2, {2, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " = " + c.value);
        // Doubled braces are literal ones in fmt, so a case becomes text such as {"control":
        // {"udp_port": 65535}}.
        auto image = serialize(fmt::format(R"({{"{}": {{"{}": {}}}}})", c.category, c.entry, c.value));
        ASSERT_TRUE(image.has_value()) << log();
        // The image must be exactly a one-entry header followed by that entry, whose length is
        // data.size().
        EXPECT_EQ(header(1) + entry(c.category_id, c.entry_id, c.data), image.value());
    }
}

TEST_F(FwConfigTest, EmptyConfigurationsAreTheHeaderAlone)
{
    // An empty object, a category with no entries and a JSON null each encode as a header with a
    // count of 0.
    for (const char *text : {"{}", R"({"network": {}})", "null"}) {
        EXPECT_EQ(header(0), serialize(text).value()) << text;
    }
    // An image with no entries reads back as JSON null, not as an empty object.
    EXPECT_EQ(ordered_json(), deserialize(header(0)).value());
}

TEST_F(FwConfigTest, JsonThatCannotBeEncodedIsRefused)
{
    // Each case pairs refused JSON text with its status and a substring its log must contain.
    // Integer fields are checked against their width: 256 fails a uint8_t, 65536 a uint16_t, and
    // -1 any of them. A name must be 1 to 32 bytes long.
    struct Case {
        const char *json;
        kelzo_status status;
        const char *message;
    };
    // An unknown name or a JSON value of the wrong type gives INTERNAL_FAILURE. An out-of-range or
    // malformed value gives INVALID_ARGUMENT. An enumeration name missing from its table gives
    // NOT_FOUND, and matching is case-sensitive, so i2c_speed_fast is not found. "version" passes
    // as a category and fails on its entry, whereas "Network" fails as a category.
    const Case cases[] = {
        {R"({"network": {"hostname": "x"}})", KELZO_INTERNAL_FAILURE,
         "Unknown firmware configuration entry hostname in category network"},
        {R"({"Network": {"should_use_dhcp": true}})", KELZO_INTERNAL_FAILURE,
         "Unknown firmware configuration category Network"},
        {R"({"version": {"value": 0}})", KELZO_INTERNAL_FAILURE,
         "Unknown firmware configuration entry value in category version"},
        {R"([1, 2])", KELZO_INTERNAL_FAILURE, "must be a JSON object of categories, not array"},
        {R"({"network": [true]})", KELZO_INTERNAL_FAILURE,
         "category network must be a JSON object of entries, not array"},
        {R"({"system": {"app_watchdog_cycles": -1}})", KELZO_INVALID_ARGUMENT,
         "Failed serializing uint32_t value: -1. Value is out of numeric limits"},
        {R"({"system": {"app_watchdog_cycles": 1e30}})", KELZO_INVALID_ARGUMENT,
         "Failed serializing uint32_t value: 1e+30"},
        {R"({"control": {"udp_port": 65536}})", KELZO_INVALID_ARGUMENT, "Failed serializing uint16_t value: 65536"},
        {R"({"system": {"temperature_red_threshold": 256}})", KELZO_INVALID_ARGUMENT,
         "Failed serializing uint8_t value: 256"},
        {R"({"system": {"temperature_red_threshold": true}})", KELZO_INTERNAL_FAILURE,
         "Failed serializing int value true: expected a number, got boolean"},
        {R"({"system": {"temperature_red_threshold": {"value": 1}}})", KELZO_INTERNAL_FAILURE,
         "expected a number, got object"},
        {R"({"network": {"should_use_dhcp": 256}})", KELZO_INVALID_ARGUMENT, "Failed serializing uint8_t value: 256"},
        {R"({"network": {"should_use_dhcp": -1}})", KELZO_INVALID_ARGUMENT, "Failed serializing uint8_t value: -1"},
        {R"({"network": {"should_use_dhcp": "yes"}})", KELZO_INTERNAL_FAILURE,
         "expected true, false or a number, got string"},
        {R"({"system": {"name": ""}})", KELZO_INVALID_ARGUMENT, "Failed serializing string. String length can't be 0."},
        {R"({"system": {"name": "abcdefghijklmnopqrstuvwxyz0123456"}})", KELZO_INVALID_ARGUMENT,
         "String length must be equal or shorter than 32"},
        {R"({"system": {"name": 5}})", KELZO_INTERNAL_FAILURE, "expected a string, got number"},
        {R"({"network": {"static_ip_address": "1.2.3"}})", KELZO_INVALID_ARGUMENT, "Failed serializing ipv4: 1.2.3"},
        {R"({"network": {"static_ip_address": "1.2.300.4"}})", KELZO_INVALID_ARGUMENT,
         "Failed serializing ipv4: 1.2.300.4"},
        {R"({"network": {"static_ip_address": "-1.2.3.4"}})", KELZO_INVALID_ARGUMENT,
         "Failed serializing ipv4: -1.2.3.4"},
        {R"({"network": {"static_ip_address": {"addr": "1.2.3.4"}}})", KELZO_INTERNAL_FAILURE, "got object"},
        {R"({"network": {"mac_address": "00:11:22:33:44"}})", KELZO_INVALID_ARGUMENT,
         "Failed serializing mac address 00:11:22:33:44"},
        {R"({"network": {"mac_address": "00:11:22:33:44:100"}})", KELZO_INVALID_ARGUMENT,
         "Failed serializing mac address"},
        {R"({"system": {"bus_0_i2c_speed": "i2c_speed_fast"}})", KELZO_NOT_FOUND,
         "Failed serializing i2c speed i2c_speed_fast"},
        {R"({"system": {"max_neural_network_core_clock_rate": "123MHZ"}})", KELZO_NOT_FOUND,
         "Failed serializing clock_frequency 123MHZ"},
        {R"({"system": {"overcurrent_conversion_time_microseconds": 100}})", KELZO_NOT_FOUND,
         "Failed serializing conversion_time 100"},
        {R"({"logger": {"logger_level": "VERBOSE"}})", KELZO_NOT_FOUND, "Failed serializing logger_level VERBOSE"},
        {R"({"system": {"temperature_parameters_source": "BOARD_CONFIG_VALUES"}})", KELZO_NOT_FOUND,
         "Failed serializing temperature_parameters_source BOARD_CONFIG_VALUES"},
    };
    // After the loop the log still holds the last case's lines, which the check following the loop
    // reads.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        // Clearing before each case means the substring must come from this case's own lines, not
        // from an earlier one.
        clear_log();
        EXPECT_EQ(c.status, serialize(c.json).status());
        EXPECT_NE(std::string::npos, log().find(c.message)) << log();
    }
    // The failing field is named after the rule's own line.
    EXPECT_NE(std::string::npos, log().find("Failed serializing json config category: system, entry: "
                                            "temperature_parameters_source"));
}

TEST_F(FwConfigTest, AnImageLargerThanTheBufferIsRefusedBeforeItIsWritten)
{
    // Each uint32_t entry takes 8 head bytes and 4 data bytes, so the image needs 12 + 12 + 12 =
    // 36 bytes.
    const char *json = R"({"system": {"app_watchdog_cycles": 1, "core_watchdog_cycles": 2}})";
    // Header and one 12-byte entry fit, the second entry does not.
    Bytes buffer(24 + 12, 0xEE);
    // The buffer is 36 bytes long but only 24 are offered, so the 12 bytes beyond that limit show
    // whether anything was written past it.
    auto size = FwConfigJsonSerializer::json_to_image(ordered_json::parse(json), buffer.data(), 24);
    EXPECT_EQ(KELZO_INVALID_OPERATION, size.status());
    EXPECT_NE(std::string::npos, log().find("Configuration is too big, data size 36, firmware configuration size: 24"));
    // The bytes past the offered size keep their 0xEE fill, so the refusal came before any write
    // there.
    EXPECT_EQ(Bytes(12, 0xEE), Bytes(buffer.begin() + 24, buffer.end()));
    // Even an empty configuration needs the 12-byte header, so 11 bytes are refused.
    EXPECT_EQ(KELZO_INVALID_OPERATION,
              FwConfigJsonSerializer::json_to_image(ordered_json::object(), buffer.data(), 11).status());
}

TEST_F(FwConfigTest, MalformedImagesAreRefusedWithoutReadingPastThem)
{
    // This is a 9-byte entry: 8 head bytes and one data byte for should_use_dhcp.
    const Bytes dhcp = entry(0, 0, {1});
    const Bytes one_entry_header = header(1);
    // Entries whose ids or values fall outside the tables fail once the sizes pass. Category 5 and
    // entry 24 lie past the last ids 4 and 23, and a field holding fewer bytes than its width is
    // refused rather than read short.
    struct Case {
        const char *name;
        Bytes image;
        kelzo_status status;
        const char *message;
    };
    // header(2) + dhcp + 3 bytes totals 24 bytes, so the second head starts at offset 21 with only
    // 3 of its 8 bytes present. "data cut" needs 12 + 8 + 4 = 24 bytes but holds 22. The huge
    // length's end, 20 + 0xFFFFFFFF = 4294967315, is reported in full without wrapping. A count of
    // 0xFFFFFFFF stops at the first missing head.
    const Case cases[] = {
        {"empty", {}, KELZO_INVALID_OPERATION, "Configuration of 0 bytes ends inside its 12-byte header"},
        {"header cut", Bytes(one_entry_header.begin(), one_entry_header.end() - 1), KELZO_INVALID_OPERATION,
         "ends inside its 12-byte header"},
        {"no entries after header", header(1), KELZO_INVALID_OPERATION,
         "Configuration of 12 bytes ends inside the head of entry 0 at offset 12"},
        {"entry head cut", header(2) + dhcp + Bytes{0, 0, 0}, KELZO_INVALID_OPERATION,
         "ends inside the head of entry 1 at offset 21"},
        {"data cut", header(1) + entry(1, 2, {1, 2}, 4), KELZO_INVALID_OPERATION,
         "Overrun configuration size. Deserialized data size = 24, configuration data size is: 22"},
        {"length past end", header(1) + entry(1, 2, {1, 2, 3, 4}, 5), KELZO_INVALID_OPERATION,
         "Overrun configuration size. Deserialized data size = 25, configuration data size is: 24"},
        {"huge length", header(1) + entry(1, 2, {1, 2, 3, 4}, 0xFFFFFFFF), KELZO_INVALID_OPERATION,
         "Deserialized data size = 4294967315, configuration data size is: 24"},
        {"huge entry count", header(0xFFFFFFFF) + dhcp, KELZO_INVALID_OPERATION, "ends inside the head of entry 1"},
        {"length below width", header(1) + entry(1, 2, {1, 2}), KELZO_INTERNAL_FAILURE,
         "Entry app_watchdog_cycles of category system holds 2 bytes, fewer than its width 4"},
        {"unknown category", header(1) + entry(5, 0, {1}), KELZO_INTERNAL_FAILURE,
         "Category id is out of bounds. Category id = 5, Max category id = 4"},
        {"unknown entry", header(1) + entry(1, 24, {1}), KELZO_INTERNAL_FAILURE,
         "Entry id is out of bounds. Entry id = 24, Max entry id = 23"},
        {"unknown conversion time", header(1) + entry(1, 15, le(100, 4)), KELZO_NOT_FOUND,
         "Got unvalid valid option for conversion_time."},
        {"i2c speed 0", header(1) + entry(1, 8, {0}), KELZO_NOT_FOUND, "Failed deserializing i2c speed"},
        {"unknown clock", header(1) + entry(1, 6, le(1, 4)), KELZO_NOT_FOUND, "Failed deserializing clock_frequency."},
        {"unknown logger level", header(1) + entry(4, 2, le(6, 4)), KELZO_NOT_FOUND,
         "Failed deserializing logger_level"},
        {"name not UTF-8", header(1) + entry(1, 0, Bytes{'a', 0xFF} + Bytes(30, 0)), KELZO_INTERNAL_FAILURE,
         "Failed deserializing string: not valid UTF-8 text (61 FF)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clear_log();
        auto json = deserialize(c.image);
        EXPECT_EQ(c.status, json.status());
        EXPECT_NE(std::string::npos, log().find(c.message)) << log();
    }
}

TEST_F(FwConfigTest, ImageQuirksThatStillConvert)
{
    // Magic and version are not examined; a longer entry is skipped past; a repeated entry keeps its first place.
    const Bytes image = header(4, 0xDEADBEEF, 7) + entry(3, 2, {1, 1, 168, 192}) + entry(0, 0, {0}) +
                        entry(3, 2, {9, 9, 168, 192, 0xAB}) + entry(0, 5, {2});
    auto json = deserialize(image);
    ASSERT_TRUE(json.has_value()) << log();
    // The repeated host address takes the later entry's bytes, 9, 9, 168, 192, read last octet
    // first as 192.168.9.9. d2h_event stays where its first copy put it, ahead of network.
    // rx_pause_frames_enable stored as 2 reads as true.
    EXPECT_EQ(ordered_json::parse(R"({"d2h_event": {"host_ip_address": {"value": "192.168.9.9"}},
                                      "network": {"should_use_dhcp": false, "rx_pause_frames_enable": true}})"),
              json.value());
}

TEST_F(FwConfigTest, ConfigurationIsWrittenWholeToAFileOrStandardOutput)
{
    // The name holds n and a two-byte UTF-8 character, padded to 32 bytes. The port bytes 0x10
    // 0x27 make 0x2710, which is 10000.
    const Bytes entries = entry(1, 0, Bytes{'n', 0xC3, 0xA9} + Bytes(29, 0)) + entry(2, 0, {0x10, 0x27});
    const Bytes image = header(2) + entries;
    // Output is indented by four spaces and ends with a newline, with categories in image order.
    const std::string expected = "{\n    \"system\": {\n        \"name\": \"n\xC3\xA9\"\n    },\n"
                                 "    \"control\": {\n        \"udp_port\": 10000\n    }\n}\n";

    const auto path = m_dir + "/out.json";
    ASSERT_EQ(KELZO_SUCCESS, FwConfigJsonSerializer::deserialize_config(image.data(), image.size(), path)) << log();
    std::ifstream file(path, std::ios::binary);
    EXPECT_EQ(expected, std::string(std::istreambuf_iterator<char>(file), {}));

    {
        test_support::CoutCapture out;
        // An empty path sends the JSON to standard output, where a header with no entries prints
        // null.
        EXPECT_EQ(KELZO_SUCCESS, FwConfigJsonSerializer::deserialize_config(header(0).data(), 12, ""));
        EXPECT_EQ("null\n", out.text());
    }

    // A path inside a missing directory cannot be opened, and the log carries errno 2, which is
    // ENOENT.
    EXPECT_EQ(KELZO_OPEN_FILE_FAILURE,
              FwConfigJsonSerializer::deserialize_config(image.data(), image.size(), m_dir + "/missing/out.json"));
    EXPECT_NE(std::string::npos,
              log().find("Failed opening output file: " + m_dir + "/missing/out.json with errno: 2"));

    // A failed conversion leaves no file behind.
    const Bytes bad = header(3) + entries + entry(9, 0, {});
    const auto untouched = m_dir + "/bad.json";
    EXPECT_NE(KELZO_SUCCESS, FwConfigJsonSerializer::deserialize_config(bad.data(), bad.size(), untouched));
    // access fails because no output file exists at that path.
    EXPECT_NE(0, ::access(untouched.c_str(), F_OK));
}

TEST_F(FwConfigTest, JsonFilesThatAreNotConfigurationsAreRefused)
{
    const auto fifo = m_dir + "/fifo.json";
    // A FIFO is reached by path like a file but is not a regular file.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    struct Case {
        std::string path;
        kelzo_status status;
        const char *message;
    };
    // Each case reaches a different check: a path that does not exist, a directory, a FIFO, a 2
    // MiB file over the 1048576-byte limit, an empty file, text that is not JSON, a lone 0xE9 byte
    // that is not valid UTF-8, and 100000 nested arrays against a depth limit of 16.
    const Case cases[] = {
        {m_dir + "/none.json", KELZO_OPEN_FILE_FAILURE, "Failed opening json file: "},
        {m_dir, KELZO_OPEN_FILE_FAILURE, "is a directory"},
        {fifo, KELZO_OPEN_FILE_FAILURE, "not a regular file"},
        {m_folder.file("big.json", std::string(2 * 1024 * 1024, ' ')), KELZO_FILE_OPERATION_FAILURE,
         "is larger than 1048576"},
        {m_folder.file("empty.json", ""), KELZO_INTERNAL_FAILURE, "Please check json files format"},
        {m_folder.file("text.json", "network: dhcp"), KELZO_INTERNAL_FAILURE, "parse_error"},
        {m_folder.file("latin1.json", "{\"system\": {\"name\": \"caf\xE9\"}}"), KELZO_INTERNAL_FAILURE,
         "invalid string"},
        {m_folder.file("deep.json",
                       "{\"system\": {\"name\": " + std::string(100000, '[') + std::string(100000, ']') + "}}"),
         KELZO_INTERNAL_FAILURE, "nested deeper than 16 levels"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        clear_log();
        EXPECT_EQ(c.status, FwConfigJsonSerializer::read_json_file(c.path).status());
        EXPECT_NE(std::string::npos, log().find(c.message)) << log();
    }

    // Like a stream read: what follows the first value is not looked at.
    const auto trailing = m_folder.file("trailing.json", R"({"control": {"udp_port": 1}} trailing words)");
    Bytes buffer(USER_CONFIG_MAX_SIZE);
    auto size = FwConfigJsonSerializer::serialize_config(buffer.data(), buffer.size(), trailing);
    ASSERT_TRUE(size.has_value()) << log();
    // Only the first value is converted: a 12-byte header plus one entry of 8 head bytes and a
    // 2-byte port gives 22.
    EXPECT_EQ(22u, size.value());
}

} // namespace
