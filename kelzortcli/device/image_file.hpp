// Binary files that a user names for a device's flash (firmware, second-stage boot, board configuration), and
// the update commands' common course: read the image, hand it over, report.
#ifndef KELZORTCLI_IMAGE_FILE_HPP
#define KELZORTCLI_IMAGE_FILE_HPP

#include "kelzort/expected.hpp"

#include <cstdint>
#include <functional>
#include <string>

// Sizes travel to the device as 32-bit counts: a larger file is refused, never cut.
constexpr uint64_t MAX_IMAGE_FILE_SIZE = UINT32_MAX;

// The whole file, read without blocking on a FIFO or a device. 13 when it cannot be opened or is not a
// regular file, 14 when it is too large or cannot be read; each failure is logged with the path and why.
kelzort::Expected<std::string> read_image_file(const std::string &path);

// What an update command writes around its device call.
struct ImageUpdateTexts {
    const char *read_failed;   // on standard error, followed by the status text
    const char *updating;      // on standard output, before the device call
    const char *update_failed; // on standard error, followed by the status text
    const char *updated;       // on standard output, after a successful call
};

// Reads the image afresh, hands it to `update` and reports the outcome; returns the failing status or 0.
kelzo_status update_from_image_file(const std::string &path, const ImageUpdateTexts &texts,
                                    const std::function<kelzo_status(const std::string &image)> &update);

#endif
