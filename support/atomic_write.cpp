#include "support/atomic_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace kelzort {
namespace support {
namespace {

constexpr int CREATE_ATTEMPTS = 100;
// As many links as the kernel follows in one path.
constexpr int MAX_LINKS = 40;
constexpr const char TEMP_MARK[] = ".tmp-";
constexpr size_t SUFFIX_LENGTH = 8;
const char SUFFIX_LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string folder_of(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    if (std::string::npos == slash) {
        return ".";
    }
    return (0 == slash) ? "/" : path.substr(0, slash);
}

std::string base_name_of(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    return (std::string::npos == slash) ? path : path.substr(slash + 1);
}

std::string random_suffix()
{
    std::random_device source;
    std::uniform_int_distribution<size_t> pick(0, sizeof(SUFFIX_LETTERS) - 2);
    std::string suffix(SUFFIX_LENGTH, 'x');
    for (auto &c : suffix) {
        c = SUFFIX_LETTERS[pick(source)];
    }
    return suffix;
}

// The folder is synced so that the rename itself reaches the disk. Some file systems cannot sync a folder;
// the file is already in place then, so that is not a failure.
void sync_folder(const std::string &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

// The file a path names at the end of its symbolic links (the path itself when it is no link, or names nothing
// yet), its folder made free of links where it exists. A relative link is read from the folder of the link.
// A link that the kernel makes for an open file (/proc/<pid>/fd/N, behind /dev/stdout and /dev/fd/N) names no
// file that can be replaced: the walk stops on it and sets `descriptor_link`. `through_link` tells whether the
// path named a link, so that the target is elsewhere.
bool follow_links(const std::string &path, std::string &target, bool &descriptor_link, bool &through_link, int &error)
{
    static const std::string PROC = "/proc/";
    target = path;
    descriptor_link = false;
    through_link = false;
    for (int links = 0; links <= MAX_LINKS; ++links) {
        std::string folder = folder_of(target);
        const std::string name = base_name_of(target);
        if (char *real = ::realpath(folder.c_str(), nullptr)) {
            folder = real;
            std::free(real);
        }
        target = (("/" == folder) ? "" : folder) + "/" + name;
        struct stat info {};
        if ((0 != ::lstat(target.c_str(), &info)) || !S_ISLNK(info.st_mode)) {
            return true;
        }
        if (0 == target.compare(0, PROC.size(), PROC)) {
            descriptor_link = true;
            return true;
        }
        std::vector<char> link(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        const ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
        if (length < 0) {
            error = errno;
            return false;
        }
        if (static_cast<size_t>(length) >= link.size()) {
            error = ENAMETOOLONG; // the link changed while it was read
            return false;
        }
        const std::string next(link.data(), static_cast<size_t>(length));
        through_link = true;
        target = (!next.empty() && ('/' == next[0])) ? next : folder + "/" + next;
    }
    error = ELOOP;
    return false;
}

// The new file takes the owner (where the process may give it) and the mode of the file it replaces.
// Failures are ignored: the temporary is private (0600) until then, so a failure never widens access.
void take_owner_and_mode(int fd, const struct stat &old)
{
    if (0 != ::fchown(fd, old.st_uid, old.st_gid)) {
        (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid); // the group alone, where the writer is one of it
    }
    (void)::fchmod(fd, old.st_mode & 07777);
}

// A temporary name the writer makes for `base` (any base when it is empty).
bool is_temporary_name(const std::string &name, const std::string &base)
{
    const std::string mark(TEMP_MARK);
    const size_t fixed = 1 + mark.size() + SUFFIX_LENGTH;
    if ((name.size() <= fixed) || ('.' != name[0])) {
        return false;
    }
    const size_t mark_at = name.size() - SUFFIX_LENGTH - mark.size();
    if ((0 != name.compare(mark_at, mark.size(), mark)) ||
        (std::string::npos != name.find_first_not_of(SUFFIX_LETTERS, mark_at + mark.size()))) {
        return false;
    }
    return base.empty() || ((mark_at - 1 == base.size()) && (0 == name.compare(1, base.size(), base)));
}

} // namespace

void remove_stale_temporaries(const std::string &folder, const std::string &base_name)
{
    DIR *dir = ::opendir(folder.c_str());
    if (nullptr == dir) {
        return;
    }
    std::vector<std::string> stale;
    while (const dirent *entry = ::readdir(dir)) {
        if (is_temporary_name(entry->d_name, base_name)) {
            stale.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    for (const auto &name : stale) {
        (void)::unlink((folder + "/" + name).c_str());
    }
}

std::string AtomicWriteStatus::describe(const std::string &path) const
{
    const std::string reason = std::strerror(error);
    switch (step) {
    case CREATE:
        return "cannot create a file in '" + (folder.empty() ? folder_of(path) : folder) + "': " + reason;
    case OPEN:
        return "cannot open '" + path + "' for writing: " + reason;
    case WRITE:
        return "cannot write '" + path + "': " + reason;
    case REPLACE:
        return "cannot replace '" + path + "': " + reason;
    default:
        return "";
    }
}

AtomicWriter::AtomicWriter(std::string path, mode_t mode) : m_path(std::move(path)), m_mode(mode) {}

AtomicWriter::AtomicWriter(AtomicWriter &&other) noexcept
    : m_path(std::move(other.m_path)), m_mode(other.m_mode), m_target(std::move(other.m_target)),
      m_temp_path(std::move(other.m_temp_path)), m_fd(other.m_fd), m_in_place(other.m_in_place),
      m_pending(std::move(other.m_pending)), m_status(other.m_status)
{
    other.m_temp_path.clear();
    other.m_fd = -1;
}

AtomicWriter::~AtomicWriter() { discard(); }

AtomicWriteStatus AtomicWriter::fail(AtomicWriteStatus::Step step, int error)
{
    discard();
    m_status = {step, (0 == error) ? EIO : error, {}};
    return m_status;
}

int write_all(int fd, const void *data, size_t size)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (EINTR == errno) {
                continue;
            }
            return errno;
        }
        if (0 == written) {
            return EIO;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return 0;
}

int open_output(const std::string &path, int flags, mode_t mode)
{
    // Non-blocking, so that a FIFO without a reader fails instead of waiting.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | flags, mode);
    if ((fd >= 0) && (0 != ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK))) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

std::string output_target(const std::string &path)
{
    std::string target;
    bool descriptor_link = false;
    bool through_link = false;
    int error = 0;
    return follow_links(path, target, descriptor_link, through_link, error) ? target : path;
}

AtomicWriteStatus AtomicWriter::open_straight(int flags)
{
    const int fd = open_output(m_path, flags);
    if (fd < 0) {
        return fail(AtomicWriteStatus::OPEN, errno);
    }
    m_fd = fd;
    return m_status;
}

// O_EXCL with a random name: never another writer's temporary, never a file planted in advance.
AtomicWriteStatus AtomicWriter::open()
{
    if (!m_status.ok() || (m_fd >= 0)) {
        return m_status.ok() ? fail(AtomicWriteStatus::CREATE, EBUSY) : m_status;
    }
    // A device, a FIFO or a socket cannot be replaced by a file: it takes the bytes itself, opened by the name
    // given (behind /dev/stdout a pipe's link names nothing on disk). A folder is no output at all.
    struct stat info {};
    if (0 == ::stat(m_path.c_str(), &info)) {
        if (S_ISDIR(info.st_mode)) {
            return fail(AtomicWriteStatus::OPEN, EISDIR);
        }
        if (!S_ISREG(info.st_mode)) {
            return open_straight(0);
        }
    }
    // A link keeps pointing where it did: the file it names is the one replaced.
    bool descriptor_link = false;
    bool through_link = false;
    int error = 0;
    if (!follow_links(m_path, m_target, descriptor_link, through_link, error)) {
        return fail(AtomicWriteStatus::OPEN, error);
    }
    if (descriptor_link) {
        // A file that a process holds open (the shell's redirection): written where it is, as a plain open would.
        return open_straight(O_TRUNC);
    }
    struct stat old {};
    const bool replacing = (0 == ::lstat(m_target.c_str(), &old)) && S_ISREG(old.st_mode);
    if (replacing && (old.st_nlink > 1)) {
        // A new file would part the names: all of them must see the new content, so it is written in place,
        // and only at the commit, so that a write dropped before it leaves the old content.
        const int fd = ::open(m_target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            return fail(AtomicWriteStatus::OPEN, errno);
        }
        m_fd = fd;
        m_in_place = true;
        return m_status;
    }
    const std::string prefix = folder_of(m_target) + "/." + base_name_of(m_target) + TEMP_MARK;
    int create_error = EEXIST;
    for (int attempt = 0; (attempt < CREATE_ATTEMPTS) && (EEXIST == create_error); ++attempt) {
        std::string temp_path = prefix + random_suffix();
        const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : m_mode);
        if (fd >= 0) {
            m_fd = fd;
            m_temp_path = std::move(temp_path);
            if (replacing) {
                take_owner_and_mode(fd, old);
            }
            return m_status;
        }
        create_error = errno;
    }
    fail(AtomicWriteStatus::CREATE, create_error);
    if (through_link) {
        // The user named the link: the folder that is missing or closed is the target's.
        m_status.folder = folder_of(m_target);
    }
    return m_status;
}

AtomicWriteStatus AtomicWriter::write(const void *data, size_t size)
{
    if (!m_status.ok() || (m_fd < 0)) {
        return m_status.ok() ? fail(AtomicWriteStatus::WRITE, EBADF) : m_status;
    }
    if (m_in_place && (size > 0)) {
        const auto *bytes = static_cast<const uint8_t *>(data);
        m_pending.insert(m_pending.end(), bytes, bytes + size);
        return m_status;
    }
    const int error = write_all(m_fd, data, size);
    return (0 == error) ? m_status : fail(AtomicWriteStatus::WRITE, error);
}

AtomicWriteStatus AtomicWriter::commit()
{
    if (!m_status.ok() || (m_fd < 0)) {
        return m_status.ok() ? fail(AtomicWriteStatus::REPLACE, EBADF) : m_status;
    }
    if (m_in_place) {
        int error = write_all(m_fd, m_pending.data(), m_pending.size());
        if ((0 == error) && (0 != ::ftruncate(m_fd, static_cast<off_t>(m_pending.size())))) {
            error = errno;
        }
        if (0 != error) {
            return fail(AtomicWriteStatus::WRITE, error);
        }
    }
    const bool direct = m_temp_path.empty();
    // Devices and FIFOs cannot be synced; what they took is theirs.
    if ((!direct || m_in_place) && (0 != ::fsync(m_fd))) {
        return fail(AtomicWriteStatus::WRITE, errno);
    }
    const int fd = m_fd;
    m_fd = -1;
    m_pending.clear();
    // A failed close may mean lost data (NFS reports write errors there).
    if (0 != ::close(fd)) {
        return fail(AtomicWriteStatus::WRITE, errno);
    }
    if (direct) {
        return m_status;
    }
    if (0 != ::rename(m_temp_path.c_str(), m_target.c_str())) {
        return fail(AtomicWriteStatus::REPLACE, errno);
    }
    m_temp_path.clear();
    sync_folder(folder_of(m_target));
    return m_status;
}

void AtomicWriter::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_pending.clear();
    if (!m_temp_path.empty()) {
        ::unlink(m_temp_path.c_str());
        m_temp_path.clear();
    }
}

AtomicWriteStatus atomic_write(const std::string &path, const void *data, size_t size, mode_t mode)
{
    AtomicWriter writer(path, mode);
    auto status = writer.open();
    if (status.ok()) {
        status = writer.write(data, size);
    }
    if (status.ok()) {
        status = writer.commit();
    }
    return status;
}

} // namespace support
} // namespace kelzort
