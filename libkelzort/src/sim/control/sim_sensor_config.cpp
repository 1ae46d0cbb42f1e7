/*
 * Builds and checks the flash images of sensor configuration sections, and converts configurations
 * between CSV text and packed 15-byte lines. A section image is a 120-byte little-endian record
 * followed by the packed lines. make_sensor_section checks a header against its configuration
 * before packing the record, while check_sensor_section and sensor_section_config check a stored
 * image's record against the image's own length. read_sensor_config_csv splits the file's text
 * into lines and packs each one through parse_line, parse_number and put_le.
 * write_sensor_config_csv reverses that packing with get_le and replaces the file whole. Every
 * rejected input also gets a line on stderr through complain.
 */
#include "sim/control/sim_sensor_config.hpp"

#include "state/state_dir.hpp"

#include "support/atomic_write.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace kelzort {
namespace sim {
namespace {

// A configuration of this many bytes of text is far beyond any sensor's.
constexpr size_t MAX_CONFIG_FILE_SIZE = 16 * 1024 * 1024;

// Byte offsets of the record's fields. The gaps give their widths: 4-byte type and size, a 2-byte
// reset line count, two 1-byte flags, then 2-byte height, width, fps and version. The name runs
// from byte 20 for 100 bytes, which ends exactly at the 120-byte record size.
enum RecordOffset : size_t {
    SENSOR_TYPE = 0,
    CONFIG_SIZE = 4,
    RESET_CONFIG_LINES = 8,
    IS_FREE = 10,
    NO_RESET_CONFIG = 11,
    HEIGHT = 12,
    WIDTH = 14,
    FPS = 16,
    SECTION_VERSION = 18,
    NAME = 20,
};
// Written into every record that make_sensor_section builds; check_sensor_section does not read
// it.
constexpr uint16_t SECTION_VERSION_NUMBER = 1;

// Stores the low `width` bytes, least significant first: 0x1234 with width 2 becomes 0x34, 0x12.
// Any bytes above `width` are dropped.
void put_le(uint8_t *at, uint64_t value, size_t width)
{
    for (size_t i = 0; i < width; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Works from the last byte down, shifting each earlier byte in below it, so at[0] ends as the
// lowest byte; this is the inverse of put_le.
uint64_t get_le(const uint8_t *at, size_t width)
{
    uint64_t value = 0;
    for (size_t i = width; i > 0; --i) {
        value = (value << 8) | at[i - 1];
    }
    return value;
}

void complain(const std::string &message) { std::cerr << "kelzort: " << message << std::endl; }

// The fields of one line, packed in this order.
struct Field {
    const char *name;
    size_t width;
};
// The widths add up to 1+1+1+4+4+4 = 15, the line size that parse_line's packed buffer is sized
// by, so they must keep matching SENSOR_CONFIG_LINE_SIZE.
constexpr Field FIELDS[] = {{"operation", 1}, {"length", 1}, {"page", 1}, {"address", 4}, {"bitmask", 4}, {"value", 4}};
constexpr size_t FIELD_COUNT = sizeof(FIELDS) / sizeof(FIELDS[0]);

// Strips spaces, tabs and carriage returns at both ends; an all-blank text gives an empty string,
// which callers treat as a blank line or as a field with no number.
std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (std::string::npos == first) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Unsigned decimal or "0x" hex, no sign, no other text.
bool parse_number(const std::string &text, uint64_t max, uint64_t &value)
{
    // Hex needs more than two characters, so a bare "0x" is read as decimal and fails on the 'x'.
    // "0x1F" starts at index 2 and gives 31.
    const bool hex = (text.size() > 2) && (text[0] == '0') && ((text[1] == 'x') || (text[1] == 'X'));
    const size_t start = hex ? 2 : 0;
    // An empty text has no digits and fails.
    if (text.size() == start) {
        return false;
    }
    value = 0;
    for (size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        uint64_t digit = 0;
        if ((c >= '0') && (c <= '9')) {
            digit = static_cast<uint64_t>(c - '0');
        } else if (hex && (c >= 'a') && (c <= 'f')) {
            digit = static_cast<uint64_t>(c - 'a' + 10);
        } else if (hex && (c >= 'A') && (c <= 'F')) {
            digit = static_cast<uint64_t>(c - 'A' + 10);
        } else {
            return false;
        }
        value = value * (hex ? 16 : 10) + digit;
        // The check runs after every digit, so value never exceeds max before the next multiply;
        // with max at most 2^32-1, value*16+15 cannot overflow 64 bits. With max 255, "256" fails
        // on its last digit.
        if (value > max) {
            return false;
        }
    }
    return true;
}

// Packs one CSV line; an empty text for a good line, else what is wrong with it.
std::string parse_line(const std::string &line, std::vector<uint8_t> &config)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const auto comma = line.find(',', start);
        // When no comma remains, comma is npos and the substring runs to the end of the line. A
        // trailing comma yields an empty last part, which then fails as a number.
        parts.push_back(trimmed(line.substr(start, comma - start)));
        if (std::string::npos == comma) {
            break;
        }
        start = comma + 1;
    }
    if (FIELD_COUNT != parts.size()) {
        return "expected 6 comma-separated numbers (operation,length,page,address,bitmask,value)";
    }
    uint8_t packed[SENSOR_CONFIG_LINE_SIZE];
    size_t offset = 0;
    for (size_t i = 0; i < FIELD_COUNT; ++i) {
        // 255 for a 1-byte field, 4294967295 for a 4-byte one.
        const uint64_t max = (uint64_t(1) << (8 * FIELDS[i].width)) - 1;
        uint64_t value = 0;
        if (!parse_number(parts[i], max, value)) {
            return std::string(FIELDS[i].name) + " '" + parts[i] + "' is not a number from 0 to " + std::to_string(max);
        }
        put_le(packed + offset, value, FIELDS[i].width);
        offset += FIELDS[i].width;
    }
    // The line is appended only once all six fields parse, so a bad line adds nothing.
    config.insert(config.end(), packed, packed + sizeof(packed));
    return "";
}

// The whole content of a regular file, opened without blocking (a FIFO or device is refused, not waited on).
kelzo_status read_text_file(const std::string &path, std::string &text)
{
    // Reading stops being accepted beyond MAX_CONFIG_FILE_SIZE; on failure, `step` tells which
    // part of the read failed, and that decides the status.
    const auto read = support::read_regular_file(path, MAX_CONFIG_FILE_SIZE, text);
    if (read.ok()) {
        return KELZO_SUCCESS;
    }
    complain(read.describe(path));
    // A file too large for a configuration is a bad argument, like any other content it cannot take.
    return (support::ReadFileStatus::TOO_LARGE == read.step) ? KELZO_INVALID_ARGUMENT : read_status(read);
}

} // namespace

Expected<std::vector<uint8_t>> make_sensor_section(const SensorSectionHeader &header,
                                                   const std::vector<uint8_t> &config)
{
    // The name must leave room for its terminating zero in the 100-byte field, so 99 bytes is the
    // longest accepted. The zero-filled record supplies the terminator.
    if (header.name.size() >= SENSOR_CONFIG_NAME_SIZE) {
        complain("configuration name longer than " + std::to_string(SENSOR_CONFIG_NAME_SIZE - 1) + " bytes");
        return KELZO_INVALID_ARGUMENT;
    }
    // The record counts the reset part in whole lines, in 16 bits.
    if (0 != header.reset_config_size % SENSOR_CONFIG_LINE_SIZE) {
        complain("reset configuration size " + std::to_string(header.reset_config_size) + " is not a whole number of " +
                 std::to_string(SENSOR_CONFIG_LINE_SIZE) + "-byte lines");
        return KELZO_INVALID_ARGUMENT;
    }
    // With 15-byte lines, a reset size of 983040 bytes would be 65536 lines, one more than the
    // 2-byte field holds.
    if (header.reset_config_size / SENSOR_CONFIG_LINE_SIZE > UINT16_MAX) {
        complain("reset configuration size " + std::to_string(header.reset_config_size) + " is more than " +
                 std::to_string(UINT16_MAX) + " lines");
        return KELZO_INVALID_ARGUMENT;
    }
    if (header.reset_config_size > config.size()) {
        complain("reset configuration size " + std::to_string(header.reset_config_size) +
                 " is larger than the configuration (" + std::to_string(config.size()) + " bytes)");
        return KELZO_INVALID_ARGUMENT;
    }
    // The zeroed record leaves the rest of the name field as zeros after the copied bytes.
    std::vector<uint8_t> section(SENSOR_SECTION_RECORD_SIZE, 0);
    uint8_t *record = section.data();
    put_le(record + SENSOR_TYPE, header.sensor_type, 4);
    put_le(record + CONFIG_SIZE, config.size(), 4);
    put_le(record + RESET_CONFIG_LINES, header.reset_config_size / SENSOR_CONFIG_LINE_SIZE, 2);
    record[IS_FREE] = 0;
    // Set exactly when the reset part is empty; sensor_section_has_reset_config reads this flag
    // back.
    record[NO_RESET_CONFIG] = (0 == header.reset_config_size) ? 1 : 0;
    put_le(record + HEIGHT, header.height, 2);
    put_le(record + WIDTH, header.width, 2);
    put_le(record + FPS, header.fps, 2);
    put_le(record + SECTION_VERSION, SECTION_VERSION_NUMBER, 2);
    std::memcpy(record + NAME, header.name.data(), header.name.size());
    section.insert(section.end(), config.begin(), config.end());
    return section;
}

// A free record has zero type, sizes, dimensions and version, and is flagged both free and without
// a reset part.
std::vector<uint8_t> free_sensor_section_record()
{
    std::vector<uint8_t> record(SENSOR_SECTION_RECORD_SIZE, 0);
    record[IS_FREE] = 1;
    record[NO_RESET_CONFIG] = 1;
    return record;
}

kelzo_status check_sensor_section(const std::vector<uint8_t> &section)
{
    if (section.size() < SENSOR_SECTION_RECORD_SIZE) {
        return KELZO_INTERNAL_FAILURE;
    }
    // For example, a 150-byte image holds 30 configuration bytes, which is two lines.
    const size_t config_size = section.size() - SENSOR_SECTION_RECORD_SIZE;
    // The reset part lies within the configuration, as storing it requires.
    const uint64_t reset_size = get_le(section.data() + RESET_CONFIG_LINES, 2) * SENSOR_CONFIG_LINE_SIZE;
    // The image is damaged if the stored size disagrees with the bytes that follow the record, if
    // those bytes are not whole lines, or if the reset lines run past them.
    if ((get_le(section.data() + CONFIG_SIZE, 4) != config_size) || (0 != config_size % SENSOR_CONFIG_LINE_SIZE) ||
        (reset_size > config_size)) {
        return KELZO_INTERNAL_FAILURE;
    }
    return KELZO_SUCCESS;
}

Expected<std::vector<uint8_t>> sensor_section_config(const std::vector<uint8_t> &section)
{
    const auto status = check_sensor_section(section);
    if (KELZO_SUCCESS != status) {
        return status;
    }
    // Copies everything after the record, which check_sensor_section has just tied to the record's
    // size field.
    return std::vector<uint8_t>(section.begin() + SENSOR_SECTION_RECORD_SIZE, section.end());
}

bool sensor_section_has_reset_config(const std::vector<uint8_t> &section)
{
    // Reads only the flag and validates nothing else; an image shorter than a record gives false.
    return (section.size() >= SENSOR_SECTION_RECORD_SIZE) && (0 == section[NO_RESET_CONFIG]);
}

kelzo_status read_sensor_config_csv(const std::string &path, std::vector<uint8_t> &config)
{
    std::string text;
    const auto status = read_text_file(path, text);
    if (KELZO_SUCCESS != status) {
        return status;
    }
    size_t line_number = 0;
    size_t entries = 0;
    size_t start = 0;
    while (start < text.size()) {
        // A last line without a newline gives npos here, so it is still read to the end of the
        // text.
        const auto end = text.find('\n', start);
        const auto line = trimmed(text.substr(start, end - start));
        start = (std::string::npos == end) ? text.size() : end + 1;
        // Blank lines are counted too, so the line numbers in messages match the file.
        ++line_number;
        if (line.empty()) {
            continue;
        }
        // On failure, lines packed earlier in this call stay appended to `config` even though an
        // error is returned.
        const auto problem = parse_line(line, config);
        if (!problem.empty()) {
            complain("sensor configuration '" + path + "' line " + std::to_string(line_number) + ": " + problem);
            return KELZO_INVALID_ARGUMENT;
        }
        ++entries;
    }
    // A file holding only blank lines is rejected.
    if (0 == entries) {
        complain("sensor configuration '" + path + "' holds no entry");
        return KELZO_INVALID_ARGUMENT;
    }
    return KELZO_SUCCESS;
}

kelzo_status write_sensor_config_csv(const std::string &path, const std::vector<uint8_t> &config)
{
    std::string text;
    // Only whole 15-byte lines are written; a trailing part of fewer bytes is skipped. Within a
    // line, bytes 0 to 2 hold operation, length and page, 3 to 6 the address, 7 to 10 the bitmask
    // and 11 to 14 the value.
    for (size_t offset = 0; offset + SENSOR_CONFIG_LINE_SIZE <= config.size(); offset += SENSOR_CONFIG_LINE_SIZE) {
        const uint8_t *line = config.data() + offset;
        char formatted[64];
        // The longest line is "255,255,255," plus three "0x" fields of eight digits each and a
        // newline, 44 characters, well inside the 64-byte buffer.
        std::snprintf(formatted, sizeof(formatted), "%u,%u,%u,0x%08" PRIx64 ",0x%08" PRIx64 ",0x%08" PRIx64 "\n",
                      line[0], line[1], line[2], get_le(line + 3, 4), get_le(line + 7, 4), get_le(line + 11, 4));
        text += formatted;
    }
    // The user's file, not the state folder's: the usual mode under the umask, an existing file's mode kept.
    // Whole or not at all: a failed dump never leaves half a configuration behind.
    const auto written = support::atomic_write(path, text.data(), text.size());
    if (!written.ok()) {
        complain("cannot write the sensor configuration: " + written.describe(path));
    }
    // Failures are both reported on stderr above and returned here as a status.
    return write_status(written);
}

} // namespace sim
} // namespace kelzort
