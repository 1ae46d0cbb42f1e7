/*
 * Stores each named flash image as a file in the device's state folder. Every public call goes
 * through locked, which takes the device lock before resolving the path, so a lock or folder
 * failure returns before any file is touched. flash_update keeps the read, the edit and the write
 * inside that one hold, so processes sharing a device cannot overwrite each other's changes.
 */
#include "sim/control/sim_flash.hpp"

#include "state/state_dir.hpp"

#include <unistd.h>

#include <cerrno>

namespace kelzort {
namespace sim {
namespace {

Expected<std::string> image_path(const std::string &device_id, const std::string &name)
{
    auto dir = device_state_dir(device_id);
    if (!dir) {
        return dir.status();
    }
    return *dir + "/" + name;
}

// Runs `access` on the image's path while this process holds the device lock.
template <typename Access>
auto locked(const std::string &device_id, const std::string &name, Access access) -> decltype(access(""))
{
    // The lock object lives until access returns, so the whole file operation runs under it.
    auto lock = DeviceLock::acquire(device_id);
    if (!lock) {
        return lock.status();
    }
    auto path = image_path(device_id, name);
    if (!path) {
        return path.status();
    }
    return access(*path);
}

} // namespace

Expected<std::vector<uint8_t>> flash_read(const std::string &device_id, const std::string &name)
{
    return locked(device_id, name, [](const std::string &path) { return read_whole_file(path); });
}

Expected<std::vector<uint8_t>> flash_read_or(const std::string &device_id, const std::string &name,
                                             std::vector<uint8_t> when_absent)
{
    auto image = flash_read(device_id, name);
    // Only KELZO_NOT_FOUND is replaced by when_absent; every other read failure is passed through.
    if (KELZO_NOT_FOUND == image.status()) {
        return when_absent;
    }
    return image;
}

Expected<Buffer> to_buffer(const Expected<std::vector<uint8_t>> &image)
{
    if (!image) {
        return image.status();
    }
    return Buffer::create(image->data(), image->size());
}

kelzo_status flash_write(const std::string &device_id, const std::string &name, const uint8_t *data, size_t size)
{
    return locked(device_id, name, [&](const std::string &path) { return write_file_atomic(path, data, size); });
}

kelzo_status flash_erase(const std::string &device_id, const std::string &name)
{
    return locked(device_id, name, [](const std::string &path) {
        // An already missing file counts as erased.
        if ((0 != ::unlink(path.c_str())) && (ENOENT != errno)) {
            return KELZO_FILE_OPERATION_FAILURE;
        }
        return KELZO_SUCCESS;
    });
}

kelzo_status flash_update(const std::string &device_id, const std::string &name, const FlashChange &change)
{
    return locked(device_id, name, [&](const std::string &path) {
        auto image = read_whole_file(path);
        // A missing image is edited as an empty one, while any other read failure stops before
        // change runs.
        if (!image && (KELZO_NOT_FOUND != image.status())) {
            return image.status();
        }
        std::vector<uint8_t> content = image ? image.release() : std::vector<uint8_t>();
        bool changed = false;
        const auto status = change(content, changed);
        // When change fails, or succeeds without setting changed, the file is left alone and its
        // status is returned.
        return ((KELZO_SUCCESS == status) && changed) ? write_file_atomic(path, content) : status;
    });
}

} // namespace sim
} // namespace kelzort
