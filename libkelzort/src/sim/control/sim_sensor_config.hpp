// Sensor configurations as the simulated device keeps them in its eight flash sections: a 120-byte section
// record followed by the configuration, 15 bytes per line. Configuration files are CSV, one line per entry:
//     operation,length,page,address,bitmask,value
// numbers in decimal or with "0x" in hex, within 8, 8, 8, 32, 32 and 32 bits; blank lines are skipped.
#ifndef KELZORT_SIM_SENSOR_CONFIG_HPP
#define KELZORT_SIM_SENSOR_CONFIG_HPP

#include "kelzort/expected.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelzort {
namespace sim {

constexpr uint32_t SENSOR_SECTION_COUNT = 8;
constexpr uint32_t ISP_SECTION_INDEX = 7;
constexpr uint32_t ISP_SENSOR_TYPE = 0x80000000u;
constexpr size_t SENSOR_SECTION_RECORD_SIZE = 120;
constexpr size_t SENSOR_CONFIG_LINE_SIZE = 15;
constexpr size_t SENSOR_CONFIG_NAME_SIZE = 100; // with its terminating zero

struct SensorSectionHeader {
    uint32_t sensor_type = 0;
    uint32_t reset_config_size = 0; // bytes of the configuration that make up its reset part
    uint16_t height = 0;
    uint16_t width = 0;
    uint16_t fps = 0;
    std::string name;
};

// The flash image of one section; 2 (with a line on stderr) for a name too long, or a reset part that is not
// whole lines, is more than 65535 lines or is larger than the configuration.
Expected<std::vector<uint8_t>> make_sensor_section(const SensorSectionHeader &header,
                                                   const std::vector<uint8_t> &config);
// The section record of a free section.
std::vector<uint8_t> free_sensor_section_record();
// 8 when a stored section image is damaged: shorter than its record, a configuration that is not the size the
// record gives or not whole lines, or more reset lines than the configuration holds.
kelzo_status check_sensor_section(const std::vector<uint8_t> &section);
// The configuration of a stored section image; 8 when the image is damaged.
Expected<std::vector<uint8_t>> sensor_section_config(const std::vector<uint8_t> &section);
bool sensor_section_has_reset_config(const std::vector<uint8_t> &section);

// Reads a configuration file into packed lines, appending to `config`. 13 when it cannot be opened or is not a
// regular file, 14 when reading fails, 2 for a file over 16 MiB, a line that is not an entry or a file with no
// entry; each with a line on stderr naming the file (and the line).
kelzo_status read_sensor_config_csv(const std::string &path, std::vector<uint8_t> &config);
// Writes packed lines as CSV (addresses, bitmasks and values as 0x and eight hex digits), replacing the file
// whole; 13 when it cannot be created, 14 when writing fails.
kelzo_status write_sensor_config_csv(const std::string &path, const std::vector<uint8_t> &config);

} // namespace sim
} // namespace kelzort

#endif
