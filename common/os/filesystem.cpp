/*
 * Lists a directory with POSIX opendir/readdir and tests paths with stat. FindFile owns an open
 * DIR handle and is created already positioned on its first entry. next_file advances it, and
 * get_files_in_dir_flat walks it to collect full paths of the non-directory entries, each prefixed
 * by the directory and a '/'. Only the FindFile that still owns the handle closes it, in its
 * destructor.
 */
#include "common/os/filesystem.hpp"

#include "common/check.hpp"

#include <cerrno>

#include <sys/stat.h>

namespace kelzort {

namespace {

constexpr char SEPARATOR = '/';
// After this many failures in a row the OS is not going to recover; the listing stops.
constexpr int MAX_CONSECUTIVE_NEXT_FAILURES = 8;

// Adds '/' only when it is missing: "models" and "models/" both give "models/", so joined names
// never carry a doubled separator.
std::string with_separator(const std::string &path)
{
    if (!path.empty() && (SEPARATOR == path.back())) {
        return path;
    }
    return path + SEPARATOR;
}

} // namespace

Filesystem::FindFile::FindFile(DIR *dir, std::string dir_path)
    : m_dir(dir), m_dir_path(std::move(dir_path)), m_is_directory(false)
{}

Filesystem::FindFile::FindFile(FindFile &&other)
    : m_dir(other.m_dir), m_dir_path(std::move(other.m_dir_path)), m_name(std::move(other.m_name)),
      m_is_directory(other.m_is_directory)
{
    // Nulling the source keeps its destructor from closing the handle that the new object now
    // owns.
    other.m_dir = nullptr;
}

Filesystem::FindFile::~FindFile()
{
    if ((nullptr != m_dir) && (0 != closedir(m_dir))) {
        KELZORT_LOG_ERROR_AT("FindClose on handle={} failed with LE={}", static_cast<void *>(m_dir), errno);
    }
}

Expected<Filesystem::FindFile> Filesystem::FindFile::create(const std::string &dir_path)
{
    const auto directory = with_separator(dir_path);
    // The pattern is used only in log messages.
    const auto pattern = directory + "*";
    DIR *dir = opendir(directory.c_str());
    if (nullptr == dir) {
        const int error = errno;
        if (ENOENT == error) {
            KELZORT_LOG_ERROR_AT("No matching files could be found \"{}\"", pattern);
        } else {
            KELZORT_LOG_ERROR_AT("FindFirstFileA(\"{}\") failed with LE={}", pattern, error);
        }
        return KELZO_FILE_OPERATION_FAILURE;
    }
    FindFile find(dir, directory);
    if (!find.read_entry()) {
        // Even an empty directory lists "." and "..", so this is a failure.
        KELZORT_LOG_ERROR_AT("FindFirstFileA(\"{}\") failed with LE={}", pattern, errno);
        return KELZO_FILE_OPERATION_FAILURE;
    }
    return find;
}

bool Filesystem::FindFile::read_entry()
{
    // readdir returns null both at the end and on error, and leaves errno alone at the end, so
    // clearing errno first lets callers tell the two apart.
    errno = 0;
    struct dirent *entry = readdir(m_dir);
    if (nullptr == entry) {
        return false;
    }
    m_name = entry->d_name;
    if ((DT_DIR == entry->d_type) || (DT_UNKNOWN == entry->d_type) || (DT_LNK == entry->d_type)) {
        // Follow links and ask the OS when the entry does not carry its type.
        struct stat info {};
        // stat follows links, so a link to a directory counts as a directory. When stat fails, the
        // entry's own type decides.
        m_is_directory =
            (0 == stat((m_dir_path + m_name).c_str(), &info)) ? S_ISDIR(info.st_mode) : (DT_DIR == entry->d_type);
    } else {
        m_is_directory = false;
    }
    return true;
}

kelzo_status Filesystem::FindFile::next_file()
{
    if (read_entry()) {
        return KELZO_SUCCESS;
    }
    if (0 == errno) {
        return KELZO_NOT_FOUND;
    }
    KELZORT_LOG_ERROR_AT("FindNextFileA() failed with LE={}", errno);
    return KELZO_FILE_OPERATION_FAILURE;
}

Expected<std::vector<std::string>> Filesystem::get_files_in_dir_flat(const std::string &dir_path)
{
    const auto directory = with_separator(dir_path);
    TRY(find, FindFile::create(directory));

    std::vector<std::string> files;
    // create already loaded the first entry, so the loop starts on SUCCESS. The 8th failure in a
    // row trips the CHECK, since the increment gives 8, which is not below the limit.
    int failures_in_a_row = 0;
    kelzo_status status = KELZO_SUCCESS;
    do {
        if (KELZO_SUCCESS == status) {
            failures_in_a_row = 0;
            if (!find.is_directory()) {
                files.push_back(directory + find.name());
            }
        } else {
            KELZORT_LOG_ERROR_AT("next_file failed with status {}; skipping", status);
            CHECK(++failures_in_a_row < MAX_CONSECUTIVE_NEXT_FAILURES, KELZO_FILE_OPERATION_FAILURE,
                  "Listing of {} keeps failing", directory);
        }
        status = find.next_file();
    } while (KELZO_NOT_FOUND != status);

    return files;
}

Expected<bool> Filesystem::is_directory(const std::string &path)
{
    // Any stat failure, not only a missing path, yields false rather than an error.
    if (path.length() >= MAX_PATH_LENGTH) {
        KELZORT_LOG_ERROR_AT("path is too long (MAX_PATH={}, received length={}", MAX_PATH_LENGTH, path.length());
        return KELZO_INVALID_ARGUMENT;
    }
    struct stat info {};
    return (0 == stat(path.c_str(), &info)) && S_ISDIR(info.st_mode);
}

} // namespace kelzort
