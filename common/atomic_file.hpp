// An output file that appears whole or not at all: written to a temporary file in the same folder and
// renamed over the target when committed. Dropped without a commit, it removes the temporary file.
#ifndef KELZORT_COMMON_ATOMIC_FILE_HPP
#define KELZORT_COMMON_ATOMIC_FILE_HPP

#include "kelzort/expected.hpp"

#include <fstream>
#include <string>

namespace kelzort {

class AtomicFile final {
public:
    // 13 when the temporary file cannot be created (missing folder, no permission).
    static Expected<AtomicFile> create(const std::string &path);

    AtomicFile(AtomicFile &&other) noexcept;
    AtomicFile &operator=(AtomicFile &&) = delete;
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;
    ~AtomicFile();

    std::ostream &stream() { return m_stream; }
    // Flushes, closes and renames; 14 when anything written so far failed or the rename fails.
    kelzo_status commit();

private:
    AtomicFile(std::string path, std::string temp_path);
    void discard();

    std::string m_path;
    std::string m_temp_path;
    std::ofstream m_stream;
};

} // namespace kelzort

#endif
