/*
 * Builds the image of an empty user configuration and checks a given image. The check reads its
 * header, then steps from entry header to entry header by each entry's length field until the
 * declared count is reached. All fields are little-endian.
 */
#include "sim/control/sim_user_config.hpp"

namespace kelzort {
namespace sim {
namespace {

uint32_t read_le(const uint8_t *bytes, size_t width)
{
    uint32_t value = 0;
    for (size_t i = width; i > 0; --i) {
        value = (value << 8) | bytes[i - 1];
    }
    return value;
}

void append_le32(std::vector<uint8_t> &bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

constexpr size_t ENTRY_HEADER_SIZE = 8;

} // namespace

std::vector<uint8_t> empty_user_config_image()
{
    std::vector<uint8_t> image;
    append_le32(image, USER_CONFIG_MAGIC);
    // The version and the entry count are both zero.
    append_le32(image, 0);
    append_le32(image, 0);
    return image;
}

Expected<kelzo_fw_user_config_information_t> examine_user_config_image(const uint8_t *data, size_t size)
{
    if ((nullptr == data) || (size < USER_CONFIG_HEADER_SIZE) || (size > USER_CONFIG_MAX_SIZE) ||
        (USER_CONFIG_MAGIC != read_le(data, 4))) {
        return KELZO_INVALID_ARGUMENT;
    }
    kelzo_fw_user_config_information_t info{};
    info.version = read_le(data + 4, 4);
    info.entry_count = read_le(data + 8, 4);
    info.total_size = static_cast<uint32_t>(size);
    size_t offset = USER_CONFIG_HEADER_SIZE;
    for (uint32_t i = 0; i < info.entry_count; ++i) {
        // offset stays at or below size: it starts at 12 and only advances past bytes just checked
        // to be present, so these subtractions cannot wrap. A header plus one entry of 4 data
        // bytes is 12 + 8 + 4 = 24 bytes.
        if (size - offset < ENTRY_HEADER_SIZE) {
            return KELZO_INVALID_ARGUMENT;
        }
        const size_t length = read_le(data + offset + 4, 4);
        if (size - offset - ENTRY_HEADER_SIZE < length) {
            return KELZO_INVALID_ARGUMENT;
        }
        offset += ENTRY_HEADER_SIZE + length;
    }
    // Bytes left over after the counted entries also make the image invalid.
    if (offset != size) {
        return KELZO_INVALID_ARGUMENT;
    }
    return info;
}

} // namespace sim
} // namespace kelzort
