// Persistent device state: one folder per device under KELZORT_SIM_STATE_DIR, written atomically and
// guarded by a per-device file lock so that processes sharing a device take turns.
#ifndef KELZORT_SIM_STATE_DIR_HPP
#define KELZORT_SIM_STATE_DIR_HPP

#include "kelzort/expected.hpp"

#include <cstdint>
#include <cstddef>
#include <string>
#include <vector>

namespace kelzort {
namespace sim {

constexpr const char *STATE_DIR_ENV = "KELZORT_SIM_STATE_DIR";

// KELZORT_SIM_STATE_DIR, else $XDG_STATE_HOME/kelzort-sim, else ~/.local/state/kelzort-sim.
std::string state_root();

// Creates a folder and its parents (mode 0700) when missing; false when that fails or a non-folder is in the way.
bool make_dirs(const std::string &path);

// A file name for a device id: no '/', never "." or "..", no leading '.', and two ids never share a name.
std::string safe_file_name(const std::string &device_id);

// The device's folder, created (with its parents) when missing; 14 when it cannot be created.
Expected<std::string> device_state_dir(const std::string &device_id);

// Writes a temporary file beside `path`, flushes it to disk and renames it over `path`: readers see the old
// content or the new one, never a part. On failure the temporary file is removed and `path` is untouched.
kelzo_status write_file_atomic(const std::string &path, const void *data, size_t size);
kelzo_status write_file_atomic(const std::string &path, const std::vector<uint8_t> &data);

// 61 when the file does not exist, 13 when it cannot be opened, 14 when reading fails.
Expected<std::vector<uint8_t>> read_whole_file(const std::string &path);

// Appends what is left to read from `fd` to `content`: 14 when a read fails (errno tells why), 2 as soon as
// the content would pass `max_size` bytes. The descriptor stays open.
kelzo_status read_all(int fd, std::string &content, size_t max_size = SIZE_MAX);
kelzo_status read_all(int fd, std::vector<uint8_t> &content, size_t max_size = SIZE_MAX);

// An exclusive lock on one device's state, held until destruction.
class DeviceLock final {
public:
    // Waits for the lock.
    static Expected<DeviceLock> acquire(const std::string &device_id);
    // KELZO_DEVICE_IN_USE when another holder has it.
    static Expected<DeviceLock> try_acquire(const std::string &device_id);

    DeviceLock(DeviceLock &&other) noexcept;
    DeviceLock &operator=(DeviceLock &&other) noexcept;
    DeviceLock(const DeviceLock &) = delete;
    DeviceLock &operator=(const DeviceLock &) = delete;
    ~DeviceLock();

private:
    explicit DeviceLock(int fd) : m_fd(fd) {}
    static Expected<DeviceLock> lock(const std::string &device_id, bool wait);
    int m_fd;
};

} // namespace sim
} // namespace kelzort

#endif
