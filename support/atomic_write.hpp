// Files that appear whole or not at all. The bytes go to a fresh temporary file beside the target, which is
// synced and renamed over the target; the folder is synced too, so that the rename survives a crash.
// A symbolic link is followed: the file it names is replaced and the link stays, and the new file takes the old
// one's mode (and owner, where the process may set it). A path that names something other than a regular file
// (a device, a FIFO, /dev/stdout onto a pipe) is opened as given and written straight; a file that several hard
// links name is written in place at the commit, so that every name sees the new content; a folder is refused.
#ifndef KELZORT_SUPPORT_ATOMIC_WRITE_HPP
#define KELZORT_SUPPORT_ATOMIC_WRITE_HPP

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelzort {
namespace support {

// How a write went: the step that failed and its errno value.
struct AtomicWriteStatus {
    enum Step { DONE, CREATE, OPEN, WRITE, REPLACE };
    Step step = DONE;
    int error = 0;
    // Where a CREATE failed, when the path reached it through a symbolic link: the folder of the link's target.
    std::string folder;

    bool ok() const { return DONE == step; }
    // One line for the user, e.g. "cannot create a file in 'out': No such file or directory".
    std::string describe(const std::string &path) const;
};

class AtomicWriter final {
public:
    // `mode` is what a plain create would pass: the process umask applies to it as usual.
    explicit AtomicWriter(std::string path, mode_t mode = 0666);
    AtomicWriter(AtomicWriter &&other) noexcept;
    AtomicWriter &operator=(AtomicWriter &&) = delete;
    AtomicWriter(const AtomicWriter &) = delete;
    AtomicWriter &operator=(const AtomicWriter &) = delete;
    // Removes the temporary file unless committed.
    ~AtomicWriter();

    // After any failure the temporary file is gone and the target untouched; later calls fail too.
    AtomicWriteStatus open();
    AtomicWriteStatus write(const void *data, size_t size);
    AtomicWriteStatus commit();
    void discard();

    const std::string &path() const { return m_path; }

private:
    AtomicWriteStatus fail(AtomicWriteStatus::Step step, int error);
    AtomicWriteStatus open_straight(int flags);

    std::string m_path;
    mode_t m_mode;
    std::string m_target;    // the path at the end of its links
    std::string m_temp_path; // empty while writing straight or in place
    int m_fd = -1;
    bool m_in_place = false;
    std::vector<uint8_t> m_pending; // what an in-place write holds until the commit
    AtomicWriteStatus m_status;
};

// The file that a write to `path` lands in: its symbolic links followed, dangling ones too, its folder free of
// links where it exists. `path` itself when its links cannot be followed. Two outputs that resolve to one name
// would overwrite each other.
std::string output_target(const std::string &path);

// Opens an output that is written where it is (a device, a FIFO, a file written in place or appended to), the
// way every output is opened: a FIFO without a reader fails at once with ENXIO instead of waiting for one, and the
// descriptor blocks again for the writes. `flags` are added to O_WRONLY; -1 with errno set on failure.
int open_output(const std::string &path, int flags, mode_t mode = 0666);

// Writes all bytes, going on after a short write or an interrupted call: 0, or the errno value of the failure.
int write_all(int fd, const void *data, size_t size);

// The whole file in one call.
AtomicWriteStatus atomic_write(const std::string &path, const void *data, size_t size, mode_t mode = 0666);

// Removes the temporary files that writes into `folder` left behind when their process was killed: those of
// the file named `base_name`, or of any file when it is empty. Call it only while no writer can be at work there
// (under the lock its writers take).
void remove_stale_temporaries(const std::string &folder, const std::string &base_name = "");

} // namespace support
} // namespace kelzort

#endif
