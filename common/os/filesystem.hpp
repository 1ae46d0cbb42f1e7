// Directory listing and directory tests. Paths use '/'.
#ifndef KELZORT_COMMON_OS_FILESYSTEM_HPP
#define KELZORT_COMMON_OS_FILESYSTEM_HPP

#include "kelzort/expected.hpp"

#include <dirent.h>

#include <string>
#include <vector>

namespace kelzort {

class Filesystem final {
public:
    Filesystem() = delete;

    // The platform's path limit in bytes, the terminating NUL included: the longest path has one byte less.
    static constexpr size_t MAX_PATH_LENGTH = 4096;

    // An open directory search, positioned on its current entry. Move-only.
    class FindFile final {
    public:
        static Expected<FindFile> create(const std::string &dir_path);
        FindFile(FindFile &&other);
        FindFile(const FindFile &) = delete;
        FindFile &operator=(const FindFile &) = delete;
        FindFile &operator=(FindFile &&) = delete;
        ~FindFile();

        // Success on a new entry, 61 at the end of the listing, 14 on a failure.
        kelzo_status next_file();

        const std::string &name() const { return m_name; }
        bool is_directory() const { return m_is_directory; }

    private:
        FindFile(DIR *dir, std::string dir_path);
        // Loads the next entry; false with errno set on failure, false with errno 0 at the end.
        bool read_entry();

        DIR *m_dir;
        std::string m_dir_path;
        std::string m_name;
        bool m_is_directory;
    };

    // Paths of the entries that are not directories, in the order the OS gives them; no recursion.
    static Expected<std::vector<std::string>> get_files_in_dir_flat(const std::string &dir_path);
    // False for a missing path; status 2 for a path that does not fit MAX_PATH_LENGTH with its NUL.
    static Expected<bool> is_directory(const std::string &path);
};

} // namespace kelzort

#endif
