#include "support/atomic_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

namespace kelzort {
namespace support {
namespace {

constexpr int CREATE_ATTEMPTS = 100;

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
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device source;
    std::uniform_int_distribution<size_t> pick(0, sizeof(LETTERS) - 2);
    std::string suffix(8, 'x');
    for (auto &c : suffix) {
        c = LETTERS[pick(source)];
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

} // namespace

std::string AtomicWriteStatus::describe(const std::string &path) const
{
    const std::string reason = std::strerror(error);
    switch (step) {
    case CREATE:
        return "cannot create a file in '" + folder_of(path) + "': " + reason;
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
    : m_path(std::move(other.m_path)), m_mode(other.m_mode), m_temp_path(std::move(other.m_temp_path)),
      m_fd(other.m_fd), m_status(other.m_status)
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
    const std::string prefix = folder_of(m_path) + "/." + base_name_of(m_path) + ".tmp-";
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
    if (0 != ::fsync(m_fd)) {
        return fail(AtomicWriteStatus::WRITE, errno);
    }
    const int fd = m_fd;
    m_fd = -1;
    // A failed close may mean lost data (NFS reports write errors there).
    if (0 != ::close(fd)) {
        return fail(AtomicWriteStatus::WRITE, errno);
    }
    if (0 != ::rename(m_temp_path.c_str(), m_path.c_str())) {
        return fail(AtomicWriteStatus::REPLACE, errno);
    }
    m_temp_path.clear();
    sync_folder(folder_of(m_path));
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
