/*
 * Reads a whole image file into a string under a size cap and turns the reader's outcome into a
 * status. It also runs the update commands' shared sequence: read the image, announce the update,
 * call the device through the callback, then print the result.
 */
#include "device/image_file.hpp"

#include "common/check.hpp"
#include "common/status_format.hpp"
#include "support/regular_file.hpp"

#include <iostream>

kelzort::Expected<std::string> read_image_file(const std::string &path)
{
    std::string content;
    const auto read = kelzort::support::read_regular_file(path, MAX_IMAGE_FILE_SIZE, content);
    // Failure to open is checked first so that it gets its own status; every other read failure
    // falls to the next check.
    CHECK(!read.cannot_open(), KELZO_OPEN_FILE_FAILURE, "Error opening file {}: {}", path, read.reason());
    CHECK(read.ok(), KELZO_FILE_OPERATION_FAILURE, "Failed reading file {}: {}", path, read.reason());
    return content;
}

kelzo_status update_from_image_file(const std::string &path, const ImageUpdateTexts &texts,
                                    const std::function<kelzo_status(const std::string &image)> &update)
{
    auto image = read_image_file(path);
    if (!image) {
        std::cerr << texts.read_failed << image.status() << std::endl;
        return image.status();
    }
    std::cout << texts.updating << std::endl;
    // The callback gets the image only for the length of this call, and its status is printed and
    // returned as it is.
    const auto status = update(image.value());
    if (KELZO_SUCCESS != status) {
        std::cerr << texts.update_failed << status << std::endl;
        return status;
    }
    std::cout << texts.updated << std::endl;
    return KELZO_SUCCESS;
}
