#include "support/atomic_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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
// yet). A relative link is read from the folder of the link.
bool follow_links(const std::string &path, std::string &target, int &error)
{
    target = path;
    for (int links = 0; links <= MAX_LINKS; ++links) {
        struct stat info {};
        if ((0 != ::lstat(target.c_str(), &info)) || !S_ISLNK(info.st_mode)) {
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
        target = (!next.empty() && ('/' == next[0])) ? next : folder_of(target) + "/" + next;
    }
    error = ELOOP;
    return false;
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
        return "cannot create a file in '" + folder_of(path) + "': " + reason;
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
      m_temp_path(std::move(other.m_temp_path)), m_fd(other.m_fd), m_status(other.m_status)
{
    other.m_temp_path.clear();
    other.m_fd = -1;
}

AtomicWriter::~AtomicWriter() { discard(); }

AtomicWriteStatus AtomicWriter::fail(AtomicWriteStatus::Step step, int error)
{
    discard();
    m_status = {step, (0 == error) ? EIO : error};
    return m_status;
}

// O_EXCL with a random name: never another writer's temporary, never a file planted in advance.
AtomicWriteStatus AtomicWriter::open()
{
    if (!m_status.ok() || (m_fd >= 0)) {
        return m_status.ok() ? fail(AtomicWriteStatus::CREATE, EBUSY) : m_status;
    }
    // A link keeps pointing where it did: the file it names is the one replaced.
    int error = 0;
    if (!follow_links(m_path, m_target, error)) {
        return fail(AtomicWriteStatus::OPEN, error);
    }
    // A device or a FIFO cannot be replaced by a file: it takes the bytes itself. Non-blocking, so that a FIFO
    // without a reader fails instead of waiting.
    struct stat info {};
    if ((0 == ::stat(m_target.c_str(), &info)) && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        const int fd = ::open(m_target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if ((fd < 0) || (0 != ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK))) {
            const int open_error = errno;
            if (fd >= 0) {
                ::close(fd);
            }
            return fail(AtomicWriteStatus::OPEN, open_error);
        }
        m_fd = fd;
        return m_status;
    }
    const std::string prefix = folder_of(m_target) + "/." + base_name_of(m_target) + TEMP_MARK;
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        std::string temp_path = prefix + random_suffix();
        const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, m_mode);
        if (fd >= 0) {
            m_fd = fd;
            m_temp_path = std::move(temp_path);
            return m_status;
        }
        if (EEXIST != errno) {
            return fail(AtomicWriteStatus::CREATE, errno);
        }
    }
    return fail(AtomicWriteStatus::CREATE, EEXIST);
}

AtomicWriteStatus AtomicWriter::write(const void *data, size_t size)
{
    if (!m_status.ok() || (m_fd < 0)) {
        return m_status.ok() ? fail(AtomicWriteStatus::WRITE, EBADF) : m_status;
    }
    const auto *bytes = static_cast<const uint8_t *>(data);
    while (size > 0) {
        const ssize_t written = ::write(m_fd, bytes, size);
        if (written < 0) {
            if (EINTR == errno) {
                continue;
            }
            return fail(AtomicWriteStatus::WRITE, errno);
        }
        if (0 == written) {
            return fail(AtomicWriteStatus::WRITE, EIO);
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return m_status;
}

AtomicWriteStatus AtomicWriter::commit()
{
    if (!m_status.ok() || (m_fd < 0)) {
        return m_status.ok() ? fail(AtomicWriteStatus::REPLACE, EBADF) : m_status;
    }
    const bool direct = m_temp_path.empty();
    // Devices and FIFOs cannot be synced; what they took is theirs.
    if (!direct && (0 != ::fsync(m_fd))) {
        return fail(AtomicWriteStatus::WRITE, errno);
    }
    const int fd = m_fd;
    m_fd = -1;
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
