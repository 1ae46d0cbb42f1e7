// An output file that appears whole or not at all, written through a stream: the bytes go to a temporary file
// in the same folder that replaces the target when committed. Dropped without a commit, it removes the temporary.
#ifndef KELZORT_COMMON_ATOMIC_FILE_HPP
#define KELZORT_COMMON_ATOMIC_FILE_HPP

#include "kelzort/expected.hpp"

#include <memory>
#include <ostream>
#include <string>

namespace kelzort {

class AtomicFile final {
public:
    // 13 when the file cannot be opened (missing folder, no permission, a folder as the path). Every failure
    // leaves its cause in errno.
    static Expected<AtomicFile> create(const std::string &path);

    AtomicFile(AtomicFile &&other) noexcept;
    AtomicFile &operator=(AtomicFile &&) = delete;
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;
    ~AtomicFile();

    std::ostream &stream();
    // Flushes, syncs and renames; 14 when anything written so far failed or the rename fails.
    kelzo_status commit();

private:
    struct Output;
    explicit AtomicFile(std::unique_ptr<Output> output);

    std::unique_ptr<Output> m_output;
};

} // namespace kelzort

#endif
