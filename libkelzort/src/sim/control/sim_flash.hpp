// The simulated device's flash: named images in the device's state folder. Each image is read and written
// whole under the device lock, so processes sharing a device take turns, and each write replaces the image
// atomically: a failed or interrupted write leaves the previous image as it was.
#ifndef KELZORT_SIM_FLASH_HPP
#define KELZORT_SIM_FLASH_HPP

#include "kelzort/buffer.hpp"
#include "kelzort/expected.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelzort {
namespace sim {

// Image names (files of the device's state folder).
constexpr const char *FLASH_FIRMWARE = "firmware.bin";
constexpr const char *FLASH_SECOND_STAGE_BOOT = "second_stage_boot.bin";
constexpr const char *FLASH_USER_CONFIG = "user_config.bin";
constexpr const char *FLASH_BOARD_CONFIG = "board_config.bin";

// The stored image; 61 when the device holds none.
Expected<std::vector<uint8_t>> flash_read(const std::string &device_id, const std::string &name);
// The stored image, or `when_absent` when the device holds none.
Expected<std::vector<uint8_t>> flash_read_or(const std::string &device_id, const std::string &name,
                                             std::vector<uint8_t> when_absent);
// A caller's copy of an image read.
Expected<Buffer> to_buffer(const Expected<std::vector<uint8_t>> &image);
kelzo_status flash_write(const std::string &device_id, const std::string &name, const uint8_t *data, size_t size);
// Removing an image the device does not hold succeeds.
kelzo_status flash_erase(const std::string &device_id, const std::string &name);
// Reads the image (empty when absent) and lets `change` edit it, all under one hold of the lock; the result is
// stored when `change` succeeds and sets `changed`.
using FlashChange = std::function<kelzo_status(std::vector<uint8_t> &image, bool &changed)>;
kelzo_status flash_update(const std::string &device_id, const std::string &name, const FlashChange &change);

} // namespace sim
} // namespace kelzort

#endif
