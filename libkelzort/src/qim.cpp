// Loading model files.
#include "kelzort/qim.hpp"
#include "qim_format.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelzort {

namespace {

// Keeps the message on one line whatever bytes a corrupt name or path holds.
std::string printable(const std::string &text)
{
    // Control bytes below 0x20 and DEL become '?', and every other byte, including bytes of 0x80
    // and above, is kept; for example "a\nb" becomes "a?b".
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        out.push_back(((c < 0x20) || (0x7F == c)) ? '?' : static_cast<char>(c));
    }
    return out;
}

// Prints one line to stderr and hands the status back, so each failure path can `return
// report(...)` in one statement.
kelzo_status report(kelzo_status status, const std::string &source, const std::string &what)
{
    std::fprintf(stderr, "Failed loading model file %s: %s\n", printable(source).c_str(), printable(what).c_str());
    return status;
}

// Owns a descriptor and closes it once on scope exit; a negative value from a failed open is held
// and never closed, and copying is deleted so two owners cannot close the same descriptor.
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

} // namespace

Expected<Qim> Qim::create(const std::string &qim_path)
{
    // The quoted path is what every message shows, so an empty or space-padded path stays visible
    // in the output.
    const std::string source = "'" + qim_path + "'";
    // Non-blocking so that a FIFO cannot hang the open; anything but a regular file is refused below.
    FileDescriptor fd(::open(qim_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        return report(KELZO_OPEN_FILE_FAILURE, source, std::string("cannot open: ") + std::strerror(errno));
    }
    struct stat st {};
    if (0 != ::fstat(fd.get(), &st)) {
        return report(KELZO_OPEN_FILE_FAILURE, source, std::string("cannot stat: ") + std::strerror(errno));
    }
    // Directories get their own message before the general regular-file test below.
    if (S_ISDIR(st.st_mode)) {
        return report(KELZO_OPEN_FILE_FAILURE, source, "is a directory");
    }
    if (!S_ISREG(st.st_mode)) {
        return report(KELZO_OPEN_FILE_FAILURE, source, "not a regular file");
    }
    // The size is checked before the buffer is allocated, so an oversized file is refused without
    // reading it; the limit is the largest body plus the header.
    if (static_cast<uint64_t>(st.st_size) > model::MAX_BODY_SIZE + sim::QIM_HEADER_SIZE) {
        return report(KELZO_INVALID_QIM, source,
                      "file of " + std::to_string(st.st_size) + " bytes is larger than any model file");
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        // Reads continue from `done` until exactly st_size bytes are in; bytes added after the
        // fstat are not read.
        const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // A read interrupted by a signal is retried rather than treated as a failure.
            if (EINTR == errno) {
                continue;
            }
            return report(KELZO_FILE_OPERATION_FAILURE, source, std::string("read failed: ") + std::strerror(errno));
        }
        if (0 == n) {
            // End of file before st_size bytes were read means the file got shorter after fstat.
            return report(KELZO_FILE_OPERATION_FAILURE, source, "file shrank while being read");
        }
        done += static_cast<size_t>(n);
    }
    std::string error;
    auto description = model::parse(bytes.data(), bytes.size(), &error);
    if (!description) {
        return report(description.status(), source, error);
    }
    // The parsed description is moved into the Qim; the file contents are not kept.
    return Qim(description.release());
}

// Same parse as the file path, with messages labelled "from memory" in place of a quoted path.
Expected<Qim> Qim::create(const MemoryView &bytes)
{
    std::string error;
    auto description = model::parse(bytes.data(), bytes.size(), &error);
    if (!description) {
        return report(description.status(), "from memory", error);
    }
    return Qim(description.release());
}

std::vector<std::string> Qim::get_network_groups_names() const
{
    std::vector<std::string> names;
    // Names come in description order, and duplicates are kept.
    names.reserve(m_description.network_groups.size());
    for (const auto &group : m_description.network_groups) {
        names.push_back(group.name);
    }
    return names;
}

// Returns the first group with that exact name, or nullptr if there is none; the pointer refers
// into this Qim's description.
const model::NetworkGroup *Qim::find_network_group(const std::string &name) const
{
    for (const auto &group : m_description.network_groups) {
        if (group.name == name) {
            return &group;
        }
    }
    return nullptr;
}

} // namespace kelzort
