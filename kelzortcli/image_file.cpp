/*
 * Reads a user's image file through read_regular_file, capped at MAX_IMAGE_FILE_SIZE, and logs a
 * failure with the path and the reason that call leaves in error. It also runs an update on that
 * content, printing the caller's text for each stage.
 */
#include "image_file.hpp"

#include "common/check.hpp"
#include "common/regular_file.hpp"
#include "common/status_format.hpp"

#include <iostream>

kelzort::Expected<std::string> read_image_file(const std::string &path)
{
    kelzort::RegularFileError error;
    auto content = kelzort::read_regular_file(path, MAX_IMAGE_FILE_SIZE, &error);
    if (!content) {
        // An open failure and any other failure get different wording, so the log tells a path
        // that could not be opened from a read that broke.
        if (KELZO_OPEN_FILE_FAILURE == content.status()) {
            KELZORT_LOG_ERROR_AT("CHECK failed - Error opening file {}: {}", path, error.reason);
        } else {
            KELZORT_LOG_ERROR_AT("CHECK failed - Failed reading file {}: {}", path, error.reason);
        }
    }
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
    const auto status = update(image.value());
    if (KELZO_SUCCESS != status) {
        std::cerr << texts.update_failed << status << std::endl;
        return status;
    }
    std::cout << texts.updated << std::endl;
    return KELZO_SUCCESS;
}
