// An output file written through a stream over several steps, where it is (not replaced at the end), whose writes
// are checked: a flush or a close that fails is a status, never a silently short file. It is opened as every
// output is: a folder is refused, a link is written through, a FIFO without a reader fails at once.
#ifndef KELZORT_COMMON_CHECKED_OUTPUT_FILE_HPP
#define KELZORT_COMMON_CHECKED_OUTPUT_FILE_HPP

#include "kelzort/expected.hpp"

#include <memory>
#include <ostream>
#include <string>

namespace kelzort {

class CheckedOutputFile final {
public:
    enum class Mode { TRUNCATE, APPEND };

    // Created when missing, then emptied or added to; 13 when it cannot be opened, with the cause in errno.
    static Expected<CheckedOutputFile> open(const std::string &path, Mode mode = Mode::TRUNCATE);

    CheckedOutputFile(CheckedOutputFile &&other) noexcept;
    CheckedOutputFile &operator=(CheckedOutputFile &&other) noexcept;
    CheckedOutputFile(const CheckedOutputFile &) = delete;
    CheckedOutputFile &operator=(const CheckedOutputFile &) = delete;
    ~CheckedOutputFile();

    std::ostream &stream();
    const std::string &path() const { return m_path; }
    // 14 when anything written so far did not reach the file (full disk, a device that refuses bytes), with the
    // cause in errno.
    kelzo_status flush();
    // Flushes and closes; 14 when either fails, as flush does. Closing again gives the first answer.
    kelzo_status close();
    // True once a flush has failed: the loss is known (and reported) before the close.
    bool failed() const { return 0 != m_error; }
    // The errno value of the first failure; 0 while none.
    int error() const { return m_error; }

private:
    struct Output;
    CheckedOutputFile(std::string path, std::unique_ptr<Output> output);
    // 14 with the cause in errno once anything failed.
    kelzo_status reported() const;

    std::string m_path;
    std::unique_ptr<Output> m_output;
    int m_error = 0;
};

} // namespace kelzort

#endif
