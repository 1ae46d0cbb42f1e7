// The firmware user configuration image as the simulated device stores it: a 12-byte header (magic, version,
// entry count, little-endian) followed by entries of category id (2 bytes), entry id (2), data length (4) and
// the data.
#ifndef KELZORT_SIM_USER_CONFIG_HPP
#define KELZORT_SIM_USER_CONFIG_HPP

#include "kelzort/expected.hpp"
#include "kelzort/types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelzort {
namespace sim {

constexpr uint32_t USER_CONFIG_MAGIC = 0x1FF6A40B;
constexpr size_t USER_CONFIG_HEADER_SIZE = 12;
// The size of the flash area that holds the configuration.
constexpr size_t USER_CONFIG_MAX_SIZE = 0x8000;

// What the device holds when no configuration was written or it was erased: a header with no entry.
std::vector<uint8_t> empty_user_config_image();

// The header's version and entry count and the image size; 2 unless the image fits the flash area, starts
// with the magic and its entries fill it exactly.
Expected<kelzo_fw_user_config_information_t> examine_user_config_image(const uint8_t *data, size_t size);

} // namespace sim
} // namespace kelzort

#endif
