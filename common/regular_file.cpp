/*
 * Reads a whole file into a string, but only when the opened descriptor is a regular file no
 * larger than the caller's cap. Each failure returns a status and, when a RegularFileError is
 * passed, fills it with the status, errno and a reason. FileDescriptor closes the descriptor on
 * every return path.
 */
#include "common/regular_file.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelzort {

namespace {

class FileDescriptor final {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

kelzo_status fail(RegularFileError *error, kelzo_status status, int error_number, std::string reason)
{
    if (nullptr != error) {
        error->status = status;
        error->error_number = error_number;
        error->reason = std::move(reason);
    }
    return status;
}

kelzo_status fail_errno(RegularFileError *error, kelzo_status status, const char *what)
{
    // errno is read first, before the string building below can allocate and change it.
    const int error_number = errno;
    return fail(error, status, error_number, std::string(what) + ": " + std::strerror(error_number));
}

} // namespace

Expected<std::string> read_regular_file(const std::string &path, size_t max_size, RegularFileError *error)
{
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        return fail_errno(error, KELZO_OPEN_FILE_FAILURE, "cannot open");
    }
    struct stat info {};
    // fstat runs on the open descriptor, so the type and size checked belong to the same file that
    // is read.
    if (0 != ::fstat(fd.get(), &info)) {
        return fail_errno(error, KELZO_OPEN_FILE_FAILURE, "cannot stat");
    }
    if (!S_ISREG(info.st_mode)) {
        return fail(error, KELZO_OPEN_FILE_FAILURE, 0, S_ISDIR(info.st_mode) ? "is a directory" : "not a regular file");
    }
    if (static_cast<uint64_t>(info.st_size) > max_size) {
        return fail(error, KELZO_FILE_OPERATION_FAILURE, 0,
                    "file of " + std::to_string(info.st_size) + " bytes is larger than " + std::to_string(max_size));
    }

    std::string content(static_cast<size_t>(info.st_size), '\0');
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::read(fd.get(), &content[done], content.size() - done);
        if (n < 0) {
            if (EINTR == errno) {
                continue;
            }
            return fail_errno(error, KELZO_FILE_OPERATION_FAILURE, "read failed");
        }
        // Zero means end of file came before st_size bytes, for example 6 of 10 bytes read and
        // then 0. An empty file skips the loop and returns an empty string.
        if (0 == n) {
            return fail(error, KELZO_FILE_OPERATION_FAILURE, 0, "file shrank while being read");
        }
        done += static_cast<size_t>(n);
    }
    return content;
}

} // namespace kelzort
