// Reading a whole file the program is handed. It may be a FIFO, a device, a folder, huge or cut short: it is
// opened without blocking (the open of a FIFO would wait for a writer), must be a regular file and must fit a
// cap, and it is read exactly to the size it had when opened.
#ifndef KELZORT_SUPPORT_REGULAR_FILE_HPP
#define KELZORT_SUPPORT_REGULAR_FILE_HPP

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelzort {
namespace support {

// How a read went: the step that failed and its errno value.
struct ReadFileStatus {
    enum Step { DONE, OPEN, NOT_REGULAR, TOO_LARGE, READ };
    Step step = DONE;
    int error = 0;         // errno of a failed open or read; EISDIR for a folder; 0 when the file shrank
    uint64_t size = 0;     // the file's size, once known
    uint64_t max_size = 0; // the cap it was read with

    bool ok() const { return DONE == step; }
    bool missing() const;
    // The file could not be opened as a regular file (missing, no permission, a folder, a FIFO or device).
    bool cannot_open() const { return (OPEN == step) || (NOT_REGULAR == step); }
    // What went wrong, e.g. "No such file or directory", "not a regular file", "file of 20 bytes is larger
    // than 10", "read failed: Input/output error".
    std::string reason() const;
    // "cannot open '<path>': <reason>" or "cannot read '<path>': <reason>".
    std::string describe(const std::string &path) const;
};

class RegularFile final {
public:
    RegularFile() = default;
    RegularFile(RegularFile &&other) noexcept;
    RegularFile &operator=(RegularFile &&) = delete;
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;
    ~RegularFile();

    ReadFileStatus open(const std::string &path, uint64_t max_size);
    // The size found by open.
    size_t size() const { return static_cast<size_t>(m_status.size); }
    // Reads exactly size() bytes into `data` and closes the file.
    ReadFileStatus read(void *data);

private:
    void close();

    int m_fd = -1;
    ReadFileStatus m_status;
};

// The whole file into `content` (a std::string or a std::vector of bytes), replacing what it held.
template <typename Content>
ReadFileStatus read_regular_file(const std::string &path, uint64_t max_size, Content &content)
{
    RegularFile file;
    auto status = file.open(path, max_size);
    if (!status.ok()) {
        return status;
    }
    content.resize(file.size());
    status = file.read(content.data());
    if (!status.ok()) {
        content.clear();
    }
    return status;
}

} // namespace support
} // namespace kelzort

#endif
