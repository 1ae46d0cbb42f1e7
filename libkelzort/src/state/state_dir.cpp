/*
 * Maps device ids to per-device state folders and provides the file primitives used inside them.
 * state_root picks the base folder from environment variables, safe_file_name turns an id into one
 * path component, and device_state_dir creates the folder. Writes go through support::atomic_write
 * and reads through support::read_regular_file, with their statuses mapped to kelzo codes.
 * DeviceLock::lock creates the folder, takes a FileLock on its .lock file, and only then clears
 * leftover temporaries.
 */
#include "state/state_dir.hpp"

#include "support/atomic_write.hpp"
#include "support/regular_file.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace kelzort {
namespace sim {
namespace {

const char *LOCK_FILE_NAME = ".lock";

void report(const std::string &message) { std::cerr << STATE_DIR_ENV << ": " << message << std::endl; }

// HOME when set and non-empty, else the password entry for the real user id, else /tmp.
std::string home_dir()
{
    const char *home = std::getenv("HOME");
    if ((nullptr != home) && ('\0' != home[0])) {
        return home;
    }
    const passwd *entry = ::getpwuid(::getuid());
    return ((nullptr != entry) && (nullptr != entry->pw_dir)) ? entry->pw_dir : "/tmp";
}

} // namespace

// Calls mkdir on every prefix that ends before a '/' and on the whole path, starting at index 1 so
// a leading '/' never gives an empty prefix; for "/a/b" that is "/a" then "/a/b". EEXIST is
// ignored because the final stat decides whether the result is a folder.
bool make_dirs(const std::string &path)
{
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if ((pos == path.size()) || ('/' == path[pos])) {
            const auto prefix = path.substr(0, pos);
            if ((0 != ::mkdir(prefix.c_str(), 0700)) && (EEXIST != errno)) {
                return false;
            }
        }
    }
    struct stat info {};
    return (0 == ::stat(path.c_str(), &info)) && S_ISDIR(info.st_mode);
}

std::string state_root()
{
    const char *root = std::getenv(STATE_DIR_ENV);
    if ((nullptr != root) && ('\0' != root[0])) {
        return root;
    }
    const char *xdg = std::getenv("XDG_STATE_HOME");
    // XDG_STATE_HOME counts only when it is an absolute path; KELZORT_SIM_STATE_DIR is used as
    // given.
    if ((nullptr != xdg) && ('/' == xdg[0])) {
        return std::string(xdg) + "/kelzort-sim";
    }
    return home_dir() + "/.local/state/kelzort-sim";
}

// Keeps letters, digits, '_', '-', ':' and any '.' that neither starts the id nor follows another
// '.'; every other byte, '%' included, becomes '%' and two uppercase hex digits. Example: "..x"
// becomes "%2E%2Ex". An empty id becomes "%", which no non-empty id can produce because each
// escape is three characters.
std::string safe_file_name(const std::string &device_id)
{
    std::string name;
    for (size_t i = 0; i < device_id.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(device_id[i]);
        const bool plain = std::isalnum(c) || (c == '_') || (c == '-') || (c == ':') ||
                           ((c == '.') && (i > 0) && (device_id[i - 1] != '.'));
        if (plain) {
            name += static_cast<char>(c);
        } else {
            // Room for '%', two hex digits and the terminator.
            char escaped[4];
            std::snprintf(escaped, sizeof(escaped), "%%%02X", c);
            name += escaped;
        }
    }
    return name.empty() ? "%" : name;
}

Expected<std::string> device_state_dir(const std::string &device_id)
{
    const auto dir = state_root() + "/" + safe_file_name(device_id);
    if (!make_dirs(dir)) {
        report("cannot create '" + dir + "': " + std::strerror(errno));
        return KELZO_FILE_OPERATION_FAILURE;
    }
    return dir;
}

kelzo_status write_file_atomic(const std::string &path, const void *data, size_t size)
{
    // Private, like the folders that hold it.
    const auto status = support::atomic_write(path, data, size, 0600);
    if (status.ok()) {
        return KELZO_SUCCESS;
    }
    report(status.describe(path));
    return write_status(status);
}

kelzo_status write_status(const support::AtomicWriteStatus &status)
{
    if (status.ok()) {
        return KELZO_SUCCESS;
    }
    // Failing to create or open the temporary file maps to KELZO_OPEN_FILE_FAILURE; any later step
    // maps to KELZO_FILE_OPERATION_FAILURE.
    const bool opening =
        (support::AtomicWriteStatus::CREATE == status.step) || (support::AtomicWriteStatus::OPEN == status.step);
    return opening ? KELZO_OPEN_FILE_FAILURE : KELZO_FILE_OPERATION_FAILURE;
}

kelzo_status write_file_atomic(const std::string &path, const std::vector<uint8_t> &data)
{
    return write_file_atomic(path, data.data(), data.size());
}

kelzo_status read_status(const support::ReadFileStatus &read)
{
    if (read.ok()) {
        return KELZO_SUCCESS;
    }
    return read.cannot_open() ? KELZO_OPEN_FILE_FAILURE : KELZO_FILE_OPERATION_FAILURE;
}

Expected<std::vector<uint8_t>> read_whole_file(const std::string &path, uint64_t max_size)
{
    std::vector<uint8_t> content;
    const auto read = support::read_regular_file(path, max_size, content);
    // A missing file returns KELZO_NOT_FOUND with nothing printed; other failures are reported on
    // stderr.
    if (read.missing()) {
        return KELZO_NOT_FOUND;
    }
    if (!read.ok()) {
        report(read.describe(path));
        return read_status(read);
    }
    return content;
}

Expected<FileLock> FileLock::lock(const std::string &path, bool wait)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        report("cannot open '" + path + "': " + std::strerror(errno));
        return KELZO_OPEN_FILE_FAILURE;
    }
    // Built before flock so every failure return below closes the descriptor through the
    // destructor.
    FileLock lock(fd);
    int result = -1;
    do {
        result = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while ((0 != result) && (EINTR == errno));
    if (0 != result) {
        // Only the non-blocking attempt gets EWOULDBLOCK, when another open of the file holds the
        // lock.
        if (EWOULDBLOCK == errno) {
            return KELZO_DEVICE_IN_USE;
        }
        report("cannot lock '" + path + "': " + std::strerror(errno));
        return KELZO_FILE_OPERATION_FAILURE;
    }
    return lock;
}

Expected<FileLock> FileLock::acquire(const std::string &path) { return lock(path, true); }

Expected<FileLock> FileLock::try_acquire(const std::string &path) { return lock(path, false); }

FileLock::FileLock(FileLock &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

FileLock &FileLock::operator=(FileLock &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = other.m_fd;
        // -1 marks a moved-from lock whose destructor closes nothing.
        other.m_fd = -1;
    }
    return *this;
}

// Closing the descriptor releases the lock.
FileLock::~FileLock()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

Expected<DeviceLock> DeviceLock::lock(const std::string &device_id, bool wait)
{
    // The folder must exist before its lock file can be created in it.
    auto dir = device_state_dir(device_id);
    if (!dir) {
        return dir.status();
    }
    const auto path = *dir + "/" + LOCK_FILE_NAME;
    auto lock = wait ? FileLock::acquire(path) : FileLock::try_acquire(path);
    if (!lock) {
        return lock.status();
    }
    // Every write into the folder happens under this lock: what a killed writer left behind is now stale.
    support::remove_stale_temporaries(*dir);
    return DeviceLock(lock.release());
}

Expected<DeviceLock> DeviceLock::acquire(const std::string &device_id) { return lock(device_id, true); }

Expected<DeviceLock> DeviceLock::try_acquire(const std::string &device_id) { return lock(device_id, false); }

} // namespace sim
} // namespace kelzort
