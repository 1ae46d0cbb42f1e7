#include "image_file.hpp"

#include "common/check.hpp"
#include "common/regular_file.hpp"

kelzort::Expected<std::string> read_image_file(const std::string &path)
{
    kelzort::RegularFileError error;
    auto content = kelzort::read_regular_file(path, MAX_IMAGE_FILE_SIZE, &error);
    if (!content) {
        if (KELZO_OPEN_FILE_FAILURE == content.status()) {
            KELZORT_LOG_ERROR_AT("CHECK failed - Error opening file {}: {}", path, error.reason);
        } else {
            KELZORT_LOG_ERROR_AT("CHECK failed - Failed reading file {}: {}", path, error.reason);
        }
    }
    return content;
}
