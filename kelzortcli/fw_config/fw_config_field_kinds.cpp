// The field kinds of the user-configuration image: each kind of field's value in the configuration (ordered
// JSON) to and from its bytes, with the little-endian helpers and the field definitions they work on.
#include "fw_config/fw_config_field_kinds.hpp"

#include "fw_config/fw_config_definitions.hpp"
#include "fw_config/fw_config_serializer.hpp"
#include "fw_config/log_quote.hpp"

#include "common/check.hpp"
#include "common/hex_string.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

using kelzort::Expected;
using nlohmann::ordered_json;

namespace fw_config_field_kinds {

// Reads two bytes with p[0] as the low byte, so 0x34, 0x12 gives 0x1234.
uint16_t get_le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Reads four bytes, lowest first. Each byte is widened before shifting so the top byte never
// shifts into the sign bit of int: 0x78, 0x56, 0x34, 0x12 gives 0x12345678.
uint32_t get_le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Writes the low width bytes of value, lowest first. Higher bits are dropped, so callers check the
// range beforehand: 0x0102 with width 2 writes 0x02, 0x01.
void put_le(uint8_t *p, uint64_t value, size_t width)
{
    for (size_t i = 0; i < width; i++) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Enumerated kinds: the stored number and its names. The first name is the one written; the second, when
// present, is also accepted.
struct EnumName {
    // The value stored in the entry for this name.
    uint32_t number;
    const char *name;
    // Null when the name has no second spelling.
    const char *alias;
};

struct EnumKind {
    std::vector<EnumName> names;
    // A width of 1 stores the number as one byte; any other width stores it as a four-byte
    // little-endian word.
    uint32_t width;
    const char *serialize_error; // "{}" is the name given
    // Logged with no arguments.
    const char *deserialize_error;
};

namespace {

// An entry's data length is the 32-bit little-endian word at byte 4 of its head, and the data
// starts right after the USER_CONFIG_ENTRY_HEAD_SIZE head bytes.
uint32_t entry_length(const uint8_t *entry) { return get_le32(entry + 4); }
uint8_t *entry_data(uint8_t *entry) { return entry + USER_CONFIG_ENTRY_HEAD_SIZE; }

// Shared report for a JSON value of the wrong type; it always gives KELZO_INTERNAL_FAILURE.
kelzo_status wrong_type(const char *kind, const ordered_json &value, const char *expected)
{
    KELZORT_LOG_ERROR_AT("CHECK failed - Failed serializing {} value {}: expected {}, got {}", kind, log_quote(value),
                         expected, value.type_name());
    return KELZO_INTERNAL_FAILURE;
}

// A JSON number truncated toward zero; empty when it is negative or beyond 64 bits.
std::optional<uint64_t> truncated_unsigned(const ordered_json &number)
{
    if (number.is_number_unsigned()) {
        return number.get<uint64_t>();
    }
    if (number.is_number_integer()) {
        const auto value = number.get<int64_t>();
        return (value < 0) ? std::nullopt : std::optional<uint64_t>(static_cast<uint64_t>(value));
    }
    // Doubles are truncated first: 3.9 gives 3, and -0.5 gives -0.0, which passes the test below
    // and yields 0. NaN fails the >= test and is refused.
    const double value = std::trunc(number.get<double>());
    // 2^64 is the first double too large for uint64_t, so the cast below stays in range.
    if (!(value >= 0.0) || (value >= 18446744073709551616.0)) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(value);
}

template <typename T>
kelzo_status serialize_int(uint8_t *entry, T value)
{
    // The entry must be exactly as wide as T, so a 1-byte value cannot land in a 4-byte entry.
    CHECK(entry_length(entry) == sizeof(T), KELZO_INVALID_ARGUMENT,
          "Entry size {} is incompatible with size of integer type {}", entry_length(entry), sizeof(T));
    put_le(entry_data(entry), value, sizeof(T));
    return KELZO_SUCCESS;
}

template <typename T>
Expected<T> get_int_value(const uint8_t *data, uint32_t width)
{
    // Only 1- and 4-byte types are used here; anything wider than one byte is read as a 32-bit
    // word.
    CHECK(sizeof(T) == width, KELZO_INTERNAL_FAILURE, "Entry size is incompatible with integer type");
    return static_cast<T>((sizeof(T) == 1) ? data[0] : get_le32(data));
}

// The out-of-range line of an unsigned integer of `width` bytes.
kelzo_status out_of_limits(uint32_t width, const ordered_json &value)
{
    // Names the type only for the message; widths other than 1 and 2 are reported as uint32_t.
    const char *type = (1 == width) ? "uint8_t" : ((2 == width) ? "uint16_t" : "uint32_t");
    KELZORT_LOG_ERROR_AT("CHECK failed - Failed serializing {} value: {}. Value is out of numeric limits", type,
                         log_quote(value));
    return KELZO_INVALID_ARGUMENT;
}

// `count` numbers separated by `separator`, each at most 255; blanks may precede a number; text after the
// last one is ignored. Signs and wider numbers are refused rather than cut to their low byte.
std::optional<std::vector<uint8_t>> parse_byte_list(const std::string &text, size_t count, char separator, int base)
{
    std::vector<uint8_t> bytes;
    size_t at = 0;
    for (size_t i = 0; i < count; i++) {
        if (i > 0) {
            // A separator is required before every number except the first, with no blanks in
            // front of it.
            if ((at >= text.size()) || (separator != text[at])) {
                return std::nullopt;
            }
            at++;
        }
        while ((at < text.size()) && std::isspace(static_cast<unsigned char>(text[at]))) {
            at++;
        }
        const size_t start = at;
        unsigned value = 0;
        for (; at < text.size(); at++) {
            const auto c = static_cast<unsigned char>(text[at]);
            int digit = -1;
            // Decimal digits count in both bases; the letters a-f count only in base 16, in either
            // case.
            if (std::isdigit(c)) {
                digit = c - '0';
            } else if ((16 == base) && std::isxdigit(c)) {
                digit = std::tolower(c) - 'a' + 10;
            }
            // The first character that is not a digit of the base ends the number.
            if ((digit < 0) || (digit >= base)) {
                break;
            }
            value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
            // Checked after every digit, so a long digit run fails as soon as it passes 255,
            // before value could overflow.
            if (value > 0xFF) {
                return std::nullopt;
            }
        }
        if (start == at) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

// Four-byte kind: each name stands for the number stored beside it, and only these names are
// accepted.
const EnumKind CLOCK_FREQUENCY{{{100000000, "100MHZ", nullptr},
                                {200000000, "200MHZ", nullptr},
                                {225000000, "225MHZ", nullptr},
                                {250000000, "250MHZ", nullptr},
                                {275000000, "275MHZ", nullptr},
                                {300000000, "300MHZ", nullptr},
                                {325000000, "325MHZ", nullptr},
                                {350000000, "350MHZ", nullptr},
                                {375000000, "375MHZ", nullptr},
                                {400000000, "400MHZ", nullptr}},
                               4,
                               "Failed serializing clock_frequency {}",
                               "Failed deserializing clock_frequency."};
const EnumKind LOGGER_LEVEL{{{0, "TRACE", nullptr},
                             {1, "DEBUG", nullptr},
                             {2, "INFO", nullptr},
                             {3, "WARNING", nullptr},
                             {4, "ERROR", nullptr},
                             {5, "FATAL", nullptr}},
                            4,
                            "Failed serializing logger_level {}",
                            "Failed deserializing logger_level"};
// The names with spaces are the ones written; the underscore spellings are also accepted, so
// "I2C_SPEED_FAST" is stored as 2 and read back as "I2C SPEED FAST".
const EnumKind I2C_SPEED{{{1, "I2C SPEED STANDARD", "I2C_SPEED_STANDARD"}, {2, "I2C SPEED FAST", "I2C_SPEED_FAST"}},
                         1,
                         "Failed serializing i2c speed {}",
                         "Failed deserializing i2c speed"};
const EnumKind WATCHDOG_MODE{{{0, "WD MODE HW SW", "WD_MODE_HW_SW"}, {1, "WD MODE HW ONLY", "WD_MODE_HW_ONLY"}},
                             1,
                             "Failed serializing watchdog_mode {}",
                             "Failed deserializing watchdog_mode."};
const EnumKind ASPM_STATES{
    {{0, "ASPM DISABLED", "ASPM_DISABLED"}, {1, "ASPM L1 ONLY", "ASPM_L1_ONLY"}, {2, "ASPM L0S L1", "ASPM_L0S_L1"}},
    1,
    "Failed serializing supported aspm state {}.",
    "Failed deserializing supported aspm states."};
const EnumKind ASPM_L1_SUBSTATES{{{0, "ASPM L1 SUBSTATES DISABLED", "ASPM_L1_SUBSTATES_DISABLED"},
                                  {1, "ASPM L1 SUBSTATES L1.1 ONLY", "ASPM_L1_SUBSTATES_L11_ONLY"},
                                  {2, "ASPM L1 SUBSTATES L1.1 L1.2", "ASPM_L1_SUBSTATES_L11_L12"}},
                                 1,
                                 "Failed serializing supported aspm l1 substate {}",
                                 "Failed deserializing supported aspm l1 substates."};
const EnumKind OVERCURRENT_SOURCE{{{0, "FW VALUES", "FW_VALUES"},
                                   {1, "USER CONFIG VALUES", "USER_CONFIG_VALUES"},
                                   {2, "BOARD CONFIG VALUES", "BOARD_CONFIG_VALUES"},
                                   {3, "OVERCURRENT DISABLED", "OVERCURRENT_DISABLED"}},
                                  1,
                                  "Failed serializing overcurrent_parameters_source {}",
                                  "Failed deserializing overcurrent thresholds source"};
const EnumKind TEMPERATURE_SOURCE{{{0, "FW VALUES", "FW_VALUES"}, {1, "USER CONFIG VALUES", "USER_CONFIG_VALUES"}},
                                  1,
                                  "Failed serializing temperature_parameters_source {}",
                                  "Failed deserializing temperature_parameters_source"};

// The only conversion_time values accepted when writing or when reading back.
const uint32_t CONVERSION_TIMES[] = {140, 204, 332, 588, 1100, 2116, 4156, 8244};

bool is_conversion_time(uint64_t value)
{
    return std::end(CONVERSION_TIMES) != std::find(std::begin(CONVERSION_TIMES), std::end(CONVERSION_TIMES), value);
}

// Copies the text over the front of a zeroed entry, so "abc" in a 32-byte entry leaves 29 zero
// bytes after it. A text exactly as long as the entry has no zero after it, and deserialize_str
// then stops at the width.
kelzo_status serialize_str(uint8_t *entry, const ordered_json &value, const EnumKind *)
{
    if (!value.is_string()) {
        return wrong_type("str", value, "a string");
    }
    const auto &text = value.get_ref<const std::string &>();
    CHECK(!text.empty(), KELZO_INVALID_ARGUMENT, "Failed serializing string. String length can't be 0.");
    // The text is read back up to its first zero byte: one inside it would cut it short.
    CHECK(std::string::npos == text.find('\0'), KELZO_INVALID_ARGUMENT,
          "Failed serializing string. String can't hold a zero byte.");
    const uint32_t length = entry_length(entry);
    CHECK(text.size() <= length, KELZO_INVALID_ARGUMENT,
          "Failed serializing string value {}. String length must be equal or shorter than {}", log_quote(value),
          length);
    // Zeroing first makes every byte after the text zero, whatever the buffer held before.
    std::fill_n(entry_data(entry), length, uint8_t{0});
    std::copy(text.begin(), text.end(), entry_data(entry));
    return KELZO_SUCCESS;
}

kelzo_status serialize_bool(uint8_t *entry, const ordered_json &value, const EnumKind *)
{
    if (value.is_boolean()) {
        return serialize_int<uint8_t>(entry, value.get<bool>() ? 1 : 0);
    }
    if (!value.is_number()) {
        return wrong_type("bool", value, "true, false or a number");
    }
    // Cutting 256 to its low byte would turn it into false.
    const auto number = truncated_unsigned(value);
    if (!number || (*number > 0xFF)) {
        return out_of_limits(1, value);
    }
    return serialize_int<uint8_t>(entry, static_cast<uint8_t>(*number));
}

kelzo_status serialize_int_by_size(uint8_t *entry, const ordered_json &value, const EnumKind *)
{
    if (!value.is_number()) {
        return wrong_type("int", value, "a number");
    }
    const uint32_t length = entry_length(entry);
    if ((1 != length) && (2 != length) && (4 != length)) {
        KELZORT_LOG_ERROR_AT("Failed serializing int value. Invalid size {}", length);
        return KELZO_NOT_FOUND;
    }
    const auto number = truncated_unsigned(value);
    // The limit is the largest value that fits in length bytes: for a 2-byte entry, 2^64-1 shifted
    // right by 48 is 65535, so 65536 is refused. length is 1, 2 or 4 here, so the shift is never
    // 64.
    if (!number || (*number > (std::numeric_limits<uint64_t>::max() >> (64 - 8 * length)))) {
        return out_of_limits(length, value);
    }
    put_le(entry_data(entry), *number, length);
    return KELZO_SUCCESS;
}

// Addresses written as byte values joined by a separator.
struct AddressFormat {
    const char *kind;
    // Number of bytes, both in the text and in the entry.
    uint32_t width;
    char separator;
    int base;
    bool reversed;          // stored as a little-endian number: the last part first
    const char *size_error; // the entry length, then the width
    const char *text_error; // the text given
    const char *expected;
};

const AddressFormat IPV4{"ipv4",
                         4,
                         '.',
                         10,
                         true,
                         "CHECK failed - IPv4 entry size is incompatible. Size recieved: {}, size expected: {}",
                         "CHECK failed - Failed serializing ipv4: {}",
                         "a dotted address"};
// Six hexadecimal bytes stored in written order. A part may have any number of digits, because
// parse_byte_list limits only its value to 255.
const AddressFormat MAC_ADDRESS{
    "mac_address",
    6,
    ':',
    16,
    false,
    "CHECK failed - Mac address entry size is incompatible. Size recieved: {}, size expected: {}",
    "CHECK failed - Failed serializing mac address {}",
    "hexadecimal pairs joined by ':'"};

kelzo_status serialize_address(uint8_t *entry, const ordered_json &value, const AddressFormat &format)
{
    // The width is checked before the value's type, so a mis-sized definition is reported even
    // when the address is well formed.
    if (format.width != entry_length(entry)) {
        KELZORT_LOG_ERROR_AT(fmt::runtime(format.size_error), entry_length(entry), format.width);
        return KELZO_INVALID_ARGUMENT;
    }
    if (!value.is_string()) {
        return wrong_type(format.kind, value, format.expected);
    }
    const auto &text = value.get_ref<const std::string &>();
    const auto bytes = parse_byte_list(text, format.width, format.separator, format.base);
    if (!bytes) {
        KELZORT_LOG_ERROR_AT(fmt::runtime(format.text_error), log_quote(value));
        return KELZO_INVALID_ARGUMENT;
    }
    if (format.reversed) {
        std::reverse_copy(bytes->begin(), bytes->end(), entry_data(entry));
    } else {
        std::copy(bytes->begin(), bytes->end(), entry_data(entry));
    }
    return KELZO_SUCCESS;
}

kelzo_status serialize_ipv4(uint8_t *entry, const ordered_json &value, const EnumKind *)
{
    return serialize_address(entry, value, IPV4);
}

kelzo_status serialize_mac_address(uint8_t *entry, const ordered_json &value, const EnumKind *)
{
    return serialize_address(entry, value, MAC_ADDRESS);
}

kelzo_status serialize_conversion_time(uint8_t *entry, const ordered_json &value, const EnumKind *)
{
    if (!value.is_number()) {
        return wrong_type("conversion_time", value, "a number");
    }
    const auto number = truncated_unsigned(value);
    // A float is truncated before the lookup, so 140.9 is stored as 140.
    if (!number || !is_conversion_time(*number)) {
        KELZORT_LOG_ERROR_AT("Failed serializing conversion_time {}", log_quote(value));
        return KELZO_NOT_FOUND;
    }
    return serialize_int<uint32_t>(entry, static_cast<uint32_t>(*number));
}

// Looks the text up among the kind's names and aliases and stores the first match at the kind's
// width; serialize_int then requires the entry to have that same width.
kelzo_status serialize_enum(uint8_t *entry, const ordered_json &value, const EnumKind *kind)
{
    if (!value.is_string()) {
        return wrong_type("enumerated", value, "a name");
    }
    const auto &text = value.get_ref<const std::string &>();
    for (const auto &name : kind->names) {
        if ((text == name.name) || ((nullptr != name.alias) && (text == name.alias))) {
            return (1 == kind->width) ? serialize_int<uint8_t>(entry, static_cast<uint8_t>(name.number))
                                      : serialize_int<uint32_t>(entry, name.number);
        }
    }
    KELZORT_LOG_ERROR_AT(fmt::runtime(kind->serialize_error), log_quote(value));
    return KELZO_NOT_FOUND;
}

Expected<ordered_json> deserialize_str(const uint8_t *data, uint32_t width, const EnumKind *)
{
    // The text ends at the first zero byte, or after width bytes when there is no zero.
    const auto *end = std::find(data, data + width, uint8_t{0});
    ordered_json text = std::string(data, end);
    // dump throws type_error on invalid UTF-8, so bad bytes are reported here with their hex
    // instead of later, when the JSON is written out.
    try {
        (void)text.dump();
    } catch (const ordered_json::type_error &) {
        KELZORT_LOG_ERROR_AT("CHECK failed - Failed deserializing string: not valid UTF-8 text ({})",
                             bytes_to_hex_string(data, static_cast<size_t>(end - data), true, " "));
        return KELZO_INTERNAL_FAILURE;
    }
    return text;
}

Expected<ordered_json> deserialize_bool(const uint8_t *data, uint32_t width, const EnumKind *)
{
    TRY(value, get_int_value<uint8_t>(data, width));
    // Any non-zero byte reads as true.
    return ordered_json(0 != value);
}

Expected<ordered_json> deserialize_int(const uint8_t *data, uint32_t width, const EnumKind *)
{
    // Width 2 is read directly because get_int_value handles only 1- and 4-byte types.
    if (2 == width) {
        return ordered_json(get_le16(data));
    }
    if (1 == width) {
        TRY(value, get_int_value<uint8_t>(data, width));
        return ordered_json(value);
    }
    if (4 == width) {
        TRY(value, get_int_value<uint32_t>(data, width));
        return ordered_json(value);
    }
    KELZORT_LOG_ERROR_AT("Failed deserializing int value");
    return KELZO_NOT_FOUND;
}

Expected<ordered_json> deserialize_ipv4(const uint8_t *data, uint32_t width, const EnumKind *)
{
    CHECK(4 == width, KELZO_INTERNAL_FAILURE,
          "IPv4 address length is invalid. Length recieved is: {}, length expected: {}", width, 4);
    return ordered_json(fmt::format("{}.{}.{}.{}", data[3], data[2], data[1], data[0]));
}

Expected<ordered_json> deserialize_mac_address(const uint8_t *data, uint32_t width, const EnumKind *)
{
    CHECK(6 == width, KELZO_INTERNAL_FAILURE,
          "Mac address length is invalid. Length recieved is: {}, length expected: {}", width, 6);
    return ordered_json(bytes_to_hex_string(data, 6, true, ":"));
}

Expected<ordered_json> deserialize_conversion_time(const uint8_t *data, uint32_t width, const EnumKind *)
{
    TRY(value, get_int_value<uint32_t>(data, width));
    // Numbers outside CONVERSION_TIMES are refused when read, just as when written.
    if (!is_conversion_time(value)) {
        KELZORT_LOG_ERROR_AT("Got unvalid valid option for conversion_time.");
        return KELZO_NOT_FOUND;
    }
    return ordered_json(value);
}

Expected<ordered_json> deserialize_enum(const uint8_t *data, uint32_t width, const EnumKind *kind)
{
    // The number is read at the kind's width; if the definition's width differs, get_int_value
    // fails.
    uint32_t number = 0;
    if (1 == kind->width) {
        TRY(value, get_int_value<uint8_t>(data, width));
        number = value;
    } else {
        TRY(value, get_int_value<uint32_t>(data, width));
        number = value;
    }
    for (const auto &name : kind->names) {
        if (number == name.number) {
            // Always gives the primary name, never the alias.
            return ordered_json(name.name);
        }
    }
    KELZORT_LOG_ERROR_AT(fmt::runtime(kind->deserialize_error));
    return KELZO_NOT_FOUND;
}

// Each kind string must match a deserialize_as value in the definitions. Only the enumerated kinds
// carry an EnumKind table; the rest get nullptr.
const Codec CODECS[] = {
    {"str", false, serialize_str, deserialize_str, nullptr},
    {"bool", false, serialize_bool, deserialize_bool, nullptr},
    {"int", false, serialize_int_by_size, deserialize_int, nullptr},
    {"ipv4", true, serialize_ipv4, deserialize_ipv4, nullptr},
    {"mac_address", true, serialize_mac_address, deserialize_mac_address, nullptr},
    {"conversion_time", true, serialize_conversion_time, deserialize_conversion_time, nullptr},
    {"clock_frequency", true, serialize_enum, deserialize_enum, &CLOCK_FREQUENCY},
    {"logger_level", true, serialize_enum, deserialize_enum, &LOGGER_LEVEL},
    {"i2c_speed", true, serialize_enum, deserialize_enum, &I2C_SPEED},
    {"watchdog_mode", true, serialize_enum, deserialize_enum, &WATCHDOG_MODE},
    {"supported_aspm_states", true, serialize_enum, deserialize_enum, &ASPM_STATES},
    {"supported_aspm_l1_substates", true, serialize_enum, deserialize_enum, &ASPM_L1_SUBSTATES},
    {"overcurrent_parameters_source", true, serialize_enum, deserialize_enum, &OVERCURRENT_SOURCE},
    {"temperature_parameters_source", true, serialize_enum, deserialize_enum, &TEMPERATURE_SOURCE},
};

} // namespace

// A definition's data width: "size" times "length" when it has "length".
Expected<uint32_t> definition_width(const ordered_json &definition)
{
    // mac_address's size of 1 and length of 6 give 6, and name's size of 1 and length of 32 give
    // 32.
    const auto size = definition.find("size");
    CHECK((definition.end() != size) && size->is_number_unsigned(), KELZO_INTERNAL_FAILURE,
          "Definition {} has no valid size", definition.dump());
    uint64_t width = size->get<uint64_t>();
    const auto length = definition.find("length");
    if (definition.end() != length) {
        CHECK(length->is_number_unsigned() && (length->get<uint64_t>() <= std::numeric_limits<uint32_t>::max()),
              KELZO_INTERNAL_FAILURE, "Definition {} has no valid length", definition.dump());
        width *= length->get<uint64_t>();
    }
    // A definition wider than the whole configuration is refused.
    CHECK(width <= USER_CONFIG_MAX_SIZE, KELZO_INTERNAL_FAILURE, "Definition {} is wider than any configuration",
          definition.dump());
    return static_cast<uint32_t>(width);
}

// Searches the table by name in order; an unknown kind gives nullptr, which callers must check
// before use.
const Codec *find_codec(const std::string &kind)
{
    for (const auto &codec : CODECS) {
        if (kind == codec.kind) {
            return &codec;
        }
    }
    return nullptr;
}

// ordered_json keeps object keys in text order, and that is what gives the definitions their
// positions. Malformed text throws parse_error because exceptions are allowed, and JSON comments
// are not accepted.
ordered_json parse_definitions() { return ordered_json::parse(FW_CONFIG_DEFINITIONS_JSON, nullptr, true, false); }

} // namespace fw_config_field_kinds
