// Binary files that a user names for a device's flash (firmware, second-stage boot, board configuration).
#ifndef KELZORTCLI_IMAGE_FILE_HPP
#define KELZORTCLI_IMAGE_FILE_HPP

#include "kelzort/expected.hpp"

#include <cstdint>
#include <string>

// Sizes travel to the device as 32-bit counts: a larger file is refused, never cut.
constexpr uint64_t MAX_IMAGE_FILE_SIZE = UINT32_MAX;

// The whole file, read without blocking on a FIFO or a device. 13 when it cannot be opened or is not a
// regular file, 14 when it is too large or cannot be read; each failure is logged with the path and why.
kelzort::Expected<std::string> read_image_file(const std::string &path);

#endif
