// Persistent device state: one folder per device under KELZORT_SIM_STATE_DIR, written atomically and
// guarded by a per-device file lock so that processes sharing a device take turns.
#ifndef KELZORT_SIM_STATE_DIR_HPP
#define KELZORT_SIM_STATE_DIR_HPP

#include "kelzort/expected.hpp"
#include "support/atomic_write.hpp"
#include "support/regular_file.hpp"

#include <cstddef>
#include <cstdint>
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

// 13 when a write failed to open or create its file, 14 when it failed later.
kelzo_status write_status(const support::AtomicWriteStatus &status);

// The largest state file: a firmware image.
constexpr uint64_t MAX_STATE_FILE_SIZE = UINT32_MAX;

// 13 when a file read with the shared reader could not be opened as a regular file, 14 when it was too large or
// its read failed.
kelzo_status read_status(const support::ReadFileStatus &read);

// Opened without blocking, only as a regular file. 61 when the file does not exist, 13 when it cannot be opened
// or is no regular file, 14 when it is larger than `max_size` or reading fails (reported on stderr).
Expected<std::vector<uint8_t>> read_whole_file(const std::string &path, uint64_t max_size = MAX_STATE_FILE_SIZE);

// An exclusive lock on a file (created when missing), held until destruction: processes that lock the same file
// take turns, and a holder that dies releases it.
class FileLock final {
public:
    // Waits for the lock.
    static Expected<FileLock> acquire(const std::string &path);
    // KELZO_DEVICE_IN_USE when another holder has it.
    static Expected<FileLock> try_acquire(const std::string &path);

    FileLock(FileLock &&other) noexcept;
    FileLock &operator=(FileLock &&other) noexcept;
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : m_fd(fd) {}
    static Expected<FileLock> lock(const std::string &path, bool wait);
    int m_fd;
};

// An exclusive lock on one device's state, held until destruction. Taking it removes the temporary files of
// writes that were killed part way.
class DeviceLock final {
public:
    // Waits for the lock.
    static Expected<DeviceLock> acquire(const std::string &device_id);
    // KELZO_DEVICE_IN_USE when another holder has it.
    static Expected<DeviceLock> try_acquire(const std::string &device_id);

private:
    explicit DeviceLock(FileLock lock) : m_lock(std::move(lock)) {}
    static Expected<DeviceLock> lock(const std::string &device_id, bool wait);
    FileLock m_lock;
};

} // namespace sim
} // namespace kelzort

#endif
