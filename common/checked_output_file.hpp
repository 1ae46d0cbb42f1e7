// An output file written through a stream over several steps, whose writes are checked: a flush or a close
// that fails is a status, never a silently short file.
#ifndef KELZORT_COMMON_CHECKED_OUTPUT_FILE_HPP
#define KELZORT_COMMON_CHECKED_OUTPUT_FILE_HPP

#include "kelzort/expected.hpp"

#include <fstream>
#include <string>

namespace kelzort {

class CheckedOutputFile final {
public:
    // Created or truncated; 13 when it cannot be opened, with the cause in errno.
    static Expected<CheckedOutputFile> open(const std::string &path);

    CheckedOutputFile(CheckedOutputFile &&) = default;
    CheckedOutputFile &operator=(CheckedOutputFile &&) = default;
    CheckedOutputFile(const CheckedOutputFile &) = delete;
    CheckedOutputFile &operator=(const CheckedOutputFile &) = delete;

    std::ostream &stream() { return m_stream; }
    const std::string &path() const { return m_path; }
    // 14 when anything written so far did not reach the file (full disk, a device that refuses bytes).
    kelzo_status flush();
    // Flushes and closes; 14 when either fails. Closing again gives the first answer.
    kelzo_status close();
    // True once a flush has failed: the loss is known (and reported) before the close.
    bool failed() const { return m_failed; }

private:
    explicit CheckedOutputFile(std::string path);

    std::string m_path;
    std::ofstream m_stream;
    kelzo_status m_close_status = KELZO_SUCCESS;
    bool m_failed = false;
};

} // namespace kelzort

#endif
