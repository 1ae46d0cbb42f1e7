/*
 * Validates the JSON of one device entry and fills a DeviceDescription from it, throwing BadEntry
 * at the first value that does not fit, with a path built from `where` plus dotted keys and [i]
 * indexes. parse_device_entry checks the entry's keys, settles the type and id, seeds the defaults
 * that depend on the type, then hands each optional sub-object to its own parse_* helper. Each
 * helper checks its keys again and reads fields through read_unsigned, read_bool, read_float,
 * read_text or read_bytes. In most of these helpers an absent key leaves the target's current
 * value, and a present key is type- and range-checked before it is stored. The fault-list parser
 * is exported as well, so the set-wide "faults" list is read by the same rules.
 */
#include "state/device_entry_parser.hpp"

#include "state/device_set.hpp"

#include <net/if.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace kelzort {
namespace sim {
namespace {

using nlohmann::json;

// Joins a location and a key for messages: member("devices[1]", "id") gives "devices[1].id", and
// an empty location gives just "id".
std::string member(const std::string &where, const std::string &key) { return where.empty() ? key : where + "." + key; }

void require_object(const json &value, const std::string &where)
{
    // Every parse_* helper calls this first, so a sub-object given as a list or a scalar is
    // rejected before any key is read.
    if (!value.is_object()) {
        throw BadEntry(where, "expected an object");
    }
}

// Typos must not pass silently as defaults.
void check_keys(const json &object, std::initializer_list<const char *> allowed, const std::string &where)
{
    // Each key of the object is compared against the whole allowed list. The first key not found
    // throws, and its path names that key, e.g. "devices[0].firmware.verison".
    for (const auto &item : object.items()) {
        bool known = false;
        for (const char *key : allowed) {
            known = known || (item.key() == key);
        }
        if (!known) {
            throw BadEntry(member(where, item.key()), "unknown key");
        }
    }
}

// An absent key returns `fallback` unchecked. A present key must be a non-negative integer no
// greater than `max`, so negative numbers, fractions, text and booleans all throw. Callers cast
// the result down to the field's width, and `max` keeps that cast lossless.
uint64_t read_unsigned(const json &object, const char *key, uint64_t fallback, uint64_t max, const std::string &where)
{
    if (!object.contains(key)) {
        return fallback;
    }
    const auto &value = object.at(key);
    if (!value.is_number_unsigned() || (value.get<uint64_t>() > max)) {
        throw BadEntry(member(where, key), "expected an integer from 0 to " + std::to_string(max));
    }
    return value.get<uint64_t>();
}

// Only JSON true or false is accepted; 0, 1 or "true" throw rather than being converted.
bool read_bool(const json &object, const char *key, bool fallback, const std::string &where)
{
    if (!object.contains(key)) {
        return fallback;
    }
    if (!object.at(key).is_boolean()) {
        throw BadEntry(member(where, key), "expected true or false");
    }
    return object.at(key).get<bool>();
}

// Any JSON number is accepted, integers included, and is converted to float.
float read_float(const json &object, const char *key, float fallback, const std::string &where)
{
    if (!object.contains(key)) {
        return fallback;
    }
    if (!object.at(key).is_number()) {
        throw BadEntry(member(where, key), "expected a number");
    }
    return object.at(key).get<float>();
}

// `max_length` counts bytes of the string, not characters, so multi-byte UTF-8 text reaches the
// limit sooner.
std::string read_text(const json &object, const char *key, const std::string &fallback, size_t max_length,
                      const std::string &where)
{
    if (!object.contains(key)) {
        return fallback;
    }
    const auto &value = object.at(key);
    if (!value.is_string()) {
        throw BadEntry(member(where, key), "expected a text");
    }
    const auto text = value.get<std::string>();
    if (text.size() > max_length) {
        throw BadEntry(member(where, key), "longer than " + std::to_string(max_length) + " bytes");
    }
    return text;
}

// Returns the value 0 to 15 of one hex digit in either case, or -1 for any other character, which
// read_bytes treats as a format error.
int hex_digit(char c)
{
    if ((c >= '0') && (c <= '9'))
        return c - '0';
    if ((c >= 'a') && (c <= 'f'))
        return c - 'a' + 10;
    if ((c >= 'A') && (c <= 'F'))
        return c - 'A' + 10;
    return -1;
}

// Hex digits, two per byte, at most N bytes; the rest stays zero. ':' between bytes is allowed (MAC addresses).
template <size_t N>
void read_bytes(const json &object, const char *key, std::array<uint8_t, N> &bytes, const std::string &where)
{
    // An absent key leaves `bytes` as it is. A present one, even the empty string "", replaces all
    // N bytes, and the unwritten tail becomes zero.
    if (!object.contains(key)) {
        return;
    }
    const auto &value = object.at(key);
    const std::string bad = "expected up to " + std::to_string(N) + " bytes in hex";
    if (!value.is_string()) {
        throw BadEntry(member(where, key), bad);
    }
    const auto text = value.get<std::string>();
    // Bytes are decoded into a copy, so on any error `bytes` is left unchanged.
    std::array<uint8_t, N> result{};
    size_t count = 0;
    size_t i = 0;
    while (i < text.size()) {
        // A single ':' may precede any byte after the first. So "aa:bb" and "aabb" both give
        // {0xaa, 0xbb}, while a leading ':' or a doubled "::" reaches hex_digit(':') and throws.
        if ((count > 0) && (text[i] == ':')) {
            ++i;
        }
        // This rejects an odd number of digits, a trailing ':' (after "aa:" the index sits on the
        // last character) and more than N bytes.
        if ((i + 1 >= text.size()) || (count == N)) {
            throw BadEntry(member(where, key), bad);
        }
        const int high = hex_digit(text[i]);
        const int low = hex_digit(text[i + 1]);
        if ((high < 0) || (low < 0)) {
            throw BadEntry(member(where, key), bad);
        }
        result[count++] = static_cast<uint8_t>((high << 4) | low);
        i += 2;
    }
    bytes = result;
}

struct ArchitectureName {
    const char *name;
    uint32_t value;
};
// Names accepted for "architecture". Each maps to the number stored in
// DeviceDescription::architecture, and the same numbers may also be given directly.
constexpr ArchitectureName ARCHITECTURES[] = {{"KELZO4_A0", 0}, {"KELZO4", 1},  {"KELZO4L", 2}, {"KELZO9H", 3},
                                              {"VORNA", 4},     {"KELZO9M", 5}, {"KELZO6H", 6}};

// A string must be one of the names above exactly, since case matters. Anything else falls through
// to read_unsigned, which accepts an integer up to UINT32_MAX and throws for booleans, lists and
// the like.
uint32_t read_architecture(const json &entry, uint32_t fallback, const std::string &where)
{
    if (!entry.contains("architecture")) {
        return fallback;
    }
    const auto &value = entry.at("architecture");
    if (value.is_string()) {
        for (const auto &arch : ARCHITECTURES) {
            if (value.get<std::string>() == arch.name) {
                return arch.value;
            }
        }
        throw BadEntry(member(where, "architecture"), "unknown architecture '" + value.get<std::string>() + "'");
    }
    return static_cast<uint32_t>(read_unsigned(entry, "architecture", fallback, UINT32_MAX, where));
}

// With no "type", the id decides: an IPv4 address means Ethernet, and anything else is taken as a
// PCIe address, which checked_id then validates. A non-string "type" equals none of the names and
// throws.
Device::Type read_type(const json &entry, const std::string &id, const std::string &where)
{
    if (!entry.contains("type")) {
        return is_ipv4_address(id) ? Device::ETH : Device::PCIE;
    }
    const auto &value = entry.at("type");
    if (value == "pcie")
        return Device::PCIE;
    if (value == "eth")
        return Device::ETH;
    if (value == "integrated")
        return Device::INTEGRATED;
    throw BadEntry(member(where, "type"), "expected \"pcie\", \"eth\" or \"integrated\"");
}

// PCIe ids are stored in their full form so that every spelling of an address finds the same device.
std::string checked_id(const std::string &id, Device::Type type, const std::string &where)
{
    // The path of the id, e.g. "devices[2].id", is built once for the three error cases below.
    const auto at = member(where, "id");
    if (Device::PCIE == type) {
        auto info = Device::parse_pcie_device_info(id);
        if (!info) {
            throw BadEntry(at, "'" + id + "' is not a PCIe address");
        }
        // An address parsed with KELZO_PCIE_ANY_DOMAIN is pinned to domain 0 before it is written
        // back. The stored id then always carries a concrete domain, and the duplicate check in
        // parse_device_set compares normalized ids.
        if (KELZO_PCIE_ANY_DOMAIN == info->domain) {
            info->domain = 0;
        }
        return Device::pcie_device_info_to_string(*info).value();
    }
    if (Device::ETH == type) {
        if (!is_ipv4_address(id)) {
            throw BadEntry(at, "'" + id + "' is not an IPv4 address");
        }
        return id;
    }
    // Integrated devices take any id of 1 to 64 bytes. Only ASCII control bytes below 0x20 and DEL
    // are refused, so bytes of 0x80 and above pass.
    if (id.empty() || (id.size() > 64)) {
        throw BadEntry(at, "expected 1 to 64 characters");
    }
    for (unsigned char c : id) {
        if ((c < 0x20) || (c == 0x7f)) {
            throw BadEntry(at, "control characters are not allowed");
        }
    }
    return id;
}

void parse_firmware(const json &entry, FirmwareDescription &fw, const std::string &where)
{
    require_object(entry, where);
    check_keys(entry, {"version", "is_release", "extended_context_switch_buffer", "protocol_version", "logger_version"},
               where);
    if (entry.contains("version")) {
        const auto &value = entry.at("version");
        unsigned major = 0, minor = 0, revision = 0;
        char rest = 0;
        // The trailing %c makes sscanf return 4 when anything follows the revision, so "1.2.3" is
        // accepted while "1.2.3-rc" (4) and "1.2" (2) are rejected. The three fields are assigned
        // only after the whole text has matched.
        if (!value.is_string() ||
            (3 != std::sscanf(value.get<std::string>().c_str(), "%u.%u.%u%c", &major, &minor, &revision, &rest))) {
            throw BadEntry(member(where, "version"), "expected a text \"major.minor.revision\"");
        }
        fw.major = major;
        fw.minor = minor;
        fw.revision = revision;
    }
    fw.is_release = read_bool(entry, "is_release", fw.is_release, where);
    fw.extended_context_switch_buffer =
        read_bool(entry, "extended_context_switch_buffer", fw.extended_context_switch_buffer, where);
    fw.protocol_version =
        static_cast<uint32_t>(read_unsigned(entry, "protocol_version", fw.protocol_version, UINT32_MAX, where));
    fw.logger_version =
        static_cast<uint32_t>(read_unsigned(entry, "logger_version", fw.logger_version, UINT32_MAX, where));
}

void parse_identity(const json &entry, IdentityDescription &identity, const std::string &where)
{
    require_object(entry, where);
    check_keys(entry,
               {"board_name", "serial_number", "part_number", "product_name", "boot_source", "soc_id", "lcs",
                "eth_mac_address", "unit_level_tracking_id", "soc_pm_values"},
               where);
    identity.board_name = read_text(entry, "board_name", identity.board_name, BOARD_NAME_MAX, where);
    identity.serial_number = read_text(entry, "serial_number", identity.serial_number, SERIAL_NUMBER_MAX, where);
    identity.part_number = read_text(entry, "part_number", identity.part_number, PART_NUMBER_MAX, where);
    identity.product_name = read_text(entry, "product_name", identity.product_name, PRODUCT_NAME_MAX, where);
    // "pcie" and "flash" map to 1 and 2, the same values parse_device_entry seeds from the type.
    // Any other value must be an integer; other text is rejected by read_unsigned, whose fallback
    // of 0 is unused because the key is present.
    if (entry.contains("boot_source")) {
        const auto &value = entry.at("boot_source");
        if (value == "pcie") {
            identity.boot_source = 1;
        } else if (value == "flash") {
            identity.boot_source = 2;
        } else {
            identity.boot_source = static_cast<uint32_t>(read_unsigned(entry, "boot_source", 0, UINT32_MAX, where));
        }
    }
    // The byte fields take their lengths from the array sizes in IdentityDescription. A shorter
    // hex string zero-fills the rest, and the optional ':' lets a MAC address be written
    // "00:11:22:33:44:55".
    read_bytes(entry, "soc_id", identity.soc_id, where);
    identity.lcs = static_cast<uint8_t>(read_unsigned(entry, "lcs", identity.lcs, UINT8_MAX, where));
    read_bytes(entry, "eth_mac_address", identity.eth_mac_address, where);
    read_bytes(entry, "unit_level_tracking_id", identity.unit_level_tracking_id, where);
    read_bytes(entry, "soc_pm_values", identity.soc_pm_values, where);
}

// All five flags are optional. Because parse_device_entry seeds pcie and ethernet from the type
// first, an explicit value here overrides that seed.
void parse_features(const json &entry, FeaturesDescription &features, const std::string &where)
{
    require_object(entry, where);
    check_keys(entry, {"ethernet", "mipi", "pcie", "current_monitoring", "mdio"}, where);
    features.ethernet = read_bool(entry, "ethernet", features.ethernet, where);
    features.mipi = read_bool(entry, "mipi", features.mipi, where);
    features.pcie = read_bool(entry, "pcie", features.pcie, where);
    features.current_monitoring = read_bool(entry, "current_monitoring", features.current_monitoring, where);
    features.mdio = read_bool(entry, "mdio", features.mdio, where);
}

void parse_capabilities(const json &entry, CapabilitiesDescription &caps, const std::string &where)
{
    require_object(entry, where);
    check_keys(entry, {"power", "current", "temperature"}, where);
    caps.power = read_bool(entry, "power", caps.power, where);
    caps.current = read_bool(entry, "current", caps.current, where);
    caps.temperature = read_bool(entry, "temperature", caps.temperature, where);
}

void parse_sensors(const json &entry, SensorReadings &sensors, const std::string &where)
{
    require_object(entry, where);
    check_keys(entry,
               {"power", "current", "bus_voltage", "shunt_voltage", "ts0_temperature", "ts1_temperature",
                "temperature_sample_count"},
               where);
    // Readings go through read_float, so JSON integers such as 25 are accepted. Only the sample
    // count is bounded, by UINT16_MAX.
    sensors.power = read_float(entry, "power", sensors.power, where);
    sensors.current = read_float(entry, "current", sensors.current, where);
    sensors.bus_voltage = read_float(entry, "bus_voltage", sensors.bus_voltage, where);
    sensors.shunt_voltage = read_float(entry, "shunt_voltage", sensors.shunt_voltage, where);
    sensors.ts0_temperature = read_float(entry, "ts0_temperature", sensors.ts0_temperature, where);
    sensors.ts1_temperature = read_float(entry, "ts1_temperature", sensors.ts1_temperature, where);
    sensors.temperature_sample_count = static_cast<uint16_t>(
        read_unsigned(entry, "temperature_sample_count", sensors.temperature_sample_count, UINT16_MAX, where));
}

// Each item of a JSON list through `parse_item`, located as where[i].
template <typename ParseItem>
auto parse_list(const json &list, const std::string &where, ParseItem parse_item)
    -> std::vector<decltype(parse_item(list, where))>
{
    // The element type is whatever parse_item returns; the decltype only names that type and never
    // calls parse_item on the list itself. Items are parsed in order, and the first bad one throws
    // with its index, e.g. "devices[0].notifications[2]".
    if (!list.is_array()) {
        throw BadEntry(where, "expected a list");
    }
    std::vector<decltype(parse_item(list, where))> items;
    for (size_t i = 0; i < list.size(); ++i) {
        items.push_back(parse_item(list[i], where + "[" + std::to_string(i) + "]"));
    }
    return items;
}

// Unlike most helpers, this one falls back to "" and not to the current value, so an object that
// gives only "cpu0" leaves the cpu1 log empty. Each text may be up to 1 MiB, which
// MAX_DEVICE_SET_FILE_SIZE is sized around.
void parse_firmware_log(const json &entry, std::array<std::string, 2> &log, const std::string &where)
{
    require_object(entry, where);
    check_keys(entry, {"cpu0", "cpu1"}, where);
    constexpr size_t MAX_LOG_TEXT = 1024 * 1024;
    log[0] = read_text(entry, "cpu0", "", MAX_LOG_TEXT, where);
    log[1] = read_text(entry, "cpu1", "", MAX_LOG_TEXT, where);
}

NotificationPlan parse_notification(const json &entry, const std::string &where)
{
    require_object(entry, where);
    check_keys(entry, {"id", "body", "delay_ms", "interval_ms"}, where);
    // The id is the one required field, and it is checked before reading so the message says
    // "missing" instead of reporting a range.
    if (!entry.contains("id")) {
        throw BadEntry(member(where, "id"), "missing");
    }
    NotificationPlan plan;
    // The id is bounded above by KELZO_NOTIFICATION_ID_HEALTH_MONITOR_CLOCK_CHANGED_EVENT; any
    // integer from 0 up to that constant is accepted.
    plan.id = static_cast<kelzo_notification_id_t>(
        read_unsigned(entry, "id", 0, KELZO_NOTIFICATION_ID_HEALTH_MONITOR_CLOCK_CHANGED_EVENT, where));
    // The body is read as hex bytes sized to plan.body and copied in raw. An absent or short body
    // leaves the remaining bytes zero.
    std::array<uint8_t, sizeof(plan.body)> body{};
    read_bytes(entry, "body", body, where);
    std::memcpy(&plan.body, body.data(), sizeof(plan.body));
    // Both timings default to 0 when absent.
    plan.delay_ms = static_cast<uint32_t>(read_unsigned(entry, "delay_ms", 0, UINT32_MAX, where));
    plan.interval_ms = static_cast<uint32_t>(read_unsigned(entry, "interval_ms", 0, UINT32_MAX, where));
    return plan;
}

void parse_quirks(const json &entry, QuirksDescription &quirks, const std::string &where)
{
    require_object(entry, where);
    check_keys(entry, {"sections_info_size", "read_log_overcount"}, where);
    // sections_info_size changes only when given, but read_log_overcount falls back to 0, so a
    // "quirks" object without it resets that quirk. Both are limited to 0..65535.
    if (entry.contains("sections_info_size")) {
        quirks.sections_info_size = static_cast<uint32_t>(read_unsigned(entry, "sections_info_size", 0, 65535, where));
    }
    quirks.read_log_overcount = static_cast<uint32_t>(read_unsigned(entry, "read_log_overcount", 0, 65535, where));
}

void parse_ethernet_keys(const json &entry, DeviceDescription &device, const std::string &where)
{
    // This uses device.type, so it must run after read_type. Either key on a PCIe or integrated
    // device throws, even though both keys pass check_keys at the entry level.
    for (const char *key : {"interface", "host_address"}) {
        if (entry.contains(key) && (Device::ETH != device.type)) {
            throw BadEntry(member(where, key), "only Ethernet devices have one");
        }
    }
    if (entry.contains("interface")) {
        // read_text allows up to IF_NAMESIZE bytes, and is_interface_name then tightens this to
        // fewer than IF_NAMESIZE with a restricted character set.
        const auto name = read_text(entry, "interface", "", IF_NAMESIZE, where);
        if (!is_interface_name(name)) {
            throw BadEntry(member(where, "interface"), "expected 1 to 15 letters, digits and \"_-.:@\"");
        }
        device.interface_name = name;
    }
    if (entry.contains("host_address")) {
        const auto address = read_text(entry, "host_address", "", 15, where);
        if (!is_ipv4_address(address)) {
            throw BadEntry(member(where, "host_address"), "expected an IPv4 address");
        }
        device.host_address = address;
    }
}

FaultRule parse_fault(const json &entry, const std::string &where)
{
    require_object(entry, where);
    check_keys(entry, {"operation", "status", "after", "argument"}, where);
    // The operation must be a non-empty string. Its value is not checked against any list here, so
    // a misspelt operation is stored and simply never matches.
    FaultRule rule;
    if (!entry.contains("operation") || !entry.at("operation").is_string() ||
        entry.at("operation").get<std::string>().empty()) {
        throw BadEntry(member(where, "operation"), "expected the name of an operation");
    }
    rule.operation = entry.at("operation").get<std::string>();
    if (!entry.contains("status")) {
        throw BadEntry(member(where, "status"), "missing");
    }
    // Status 0 is rejected because check_fault treats KELZO_SUCCESS as "no failure", so such a
    // rule could never fail a call.
    const auto status = read_unsigned(entry, "status", 0, 255, where);
    if (0 == status) {
        throw BadEntry(member(where, "status"), "a fault needs a failing status (1 to 255)");
    }
    rule.status = static_cast<kelzo_status>(status);
    // "after" defaults to 0, so the rule fails from the first matching call. With after 3, the
    // first three matching calls pass.
    rule.after = read_unsigned(entry, "after", 0, std::numeric_limits<uint64_t>::max(), where);
    // Without "argument" the rule matches any argument; with one, only calls whose argument is
    // exactly that text.
    if (entry.contains("argument")) {
        if (!entry.at("argument").is_string()) {
            throw BadEntry(member(where, "argument"), "expected a text");
        }
        rule.argument = entry.at("argument").get<std::string>();
    }
    return rule;
}

} // namespace

// Used both for a device's "faults" and for the top-level "faults" of the set. Each rule is
// located as where[i].
std::vector<FaultRule> parse_fault_list(const json &list, const std::string &where)
{
    return parse_list(list, where, parse_fault);
}

// The first unknown key throws before any value is read.
DeviceDescription parse_device_entry(const json &entry, const std::string &where)
{
    require_object(entry, where);
    check_keys(entry,
               {"id", "type", "architecture", "clock_hz", "firmware", "identity", "features", "capabilities", "sensors",
                "interface", "host_address", "firmware_log", "notifications", "quirks", "faults"},
               where);
    // The id is required in every entry and must be a string before its form is checked against
    // the type.
    if (!entry.contains("id") || !entry.at("id").is_string()) {
        throw BadEntry(member(where, "id"), "expected a text");
    }
    DeviceDescription device;
    const auto id = entry.at("id").get<std::string>();
    // Type comes before id because checked_id validates and normalizes according to it.
    device.type = read_type(entry, id, where);
    device.id = checked_id(id, device.type, where);
    // These seeds depend on the type and are written before "features" and "identity" are parsed,
    // so explicit values in those objects take precedence. A PCIe device starts with boot_source
    // 1, and the others start with 2.
    device.features.pcie = (Device::PCIE == device.type);
    device.features.ethernet = (Device::ETH == device.type);
    device.identity.boot_source = (Device::PCIE == device.type) ? 1 : 2;

    // Architecture and clock keep DeviceDescription's defaults when absent.
    device.architecture = read_architecture(entry, device.architecture, where);
    device.clock_hz = static_cast<uint32_t>(read_unsigned(entry, "clock_hz", device.clock_hz, UINT32_MAX, where));
    if (entry.contains("firmware"))
        parse_firmware(entry.at("firmware"), device.firmware, member(where, "firmware"));
    if (entry.contains("identity"))
        parse_identity(entry.at("identity"), device.identity, member(where, "identity"));
    if (entry.contains("features"))
        parse_features(entry.at("features"), device.features, member(where, "features"));
    if (entry.contains("capabilities")) {
        parse_capabilities(entry.at("capabilities"), device.capabilities, member(where, "capabilities"));
    }
    if (entry.contains("sensors"))
        parse_sensors(entry.at("sensors"), device.sensors, member(where, "sensors"));
    // Always called, even without the keys, because it also rejects "interface" and "host_address"
    // on non-Ethernet devices.
    parse_ethernet_keys(entry, device, where);
    if (entry.contains("firmware_log")) {
        parse_firmware_log(entry.at("firmware_log"), device.firmware_log, member(where, "firmware_log"));
    }
    if (entry.contains("notifications")) {
        device.notifications =
            parse_list(entry.at("notifications"), member(where, "notifications"), parse_notification);
    }
    if (entry.contains("quirks"))
        parse_quirks(entry.at("quirks"), device.quirks, member(where, "quirks"));
    // Per-device rules; check_fault scopes their call counts by the normalized device id.
    if (entry.contains("faults"))
        device.faults = parse_fault_list(entry.at("faults"), member(where, "faults"));
    return device;
}

} // namespace sim
} // namespace kelzort
