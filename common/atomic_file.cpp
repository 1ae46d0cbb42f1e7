#include "atomic_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kelzort {

Expected<AtomicFile> AtomicFile::create(const std::string &path)
{
    std::vector<char> name(path.begin(), path.end());
    const std::string suffix = ".tmp.XXXXXX";
    name.insert(name.end(), suffix.begin(), suffix.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return KELZO_OPEN_FILE_FAILURE;
    }
    // mkstemp makes the file private; the finished file gets the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    (void)::fchmod(fd, static_cast<mode_t>(0666 & ~mask));
    ::close(fd);

    AtomicFile file(path, name.data());
    if (!file.m_stream.is_open()) {
        return KELZO_OPEN_FILE_FAILURE; // the destructor removes the temporary file
    }
    return file;
}

AtomicFile::AtomicFile(std::string path, std::string temp_path)
    : m_path(std::move(path)), m_temp_path(std::move(temp_path)),
      m_stream(m_temp_path, std::ios::out | std::ios::trunc)
{}

AtomicFile::AtomicFile(AtomicFile &&other) noexcept
    : m_path(std::move(other.m_path)), m_temp_path(std::move(other.m_temp_path)), m_stream(std::move(other.m_stream))
{
    other.m_temp_path.clear();
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard()
{
    if (m_temp_path.empty()) {
        return;
    }
    if (m_stream.is_open()) {
        m_stream.close();
    }
    std::remove(m_temp_path.c_str());
    m_temp_path.clear();
}

kelzo_status AtomicFile::commit()
{
    if (m_temp_path.empty()) {
        return KELZO_FILE_OPERATION_FAILURE;
    }
    m_stream.flush();
    const bool written = m_stream.good();
    m_stream.close();
    if (!written || m_stream.fail() || (0 != std::rename(m_temp_path.c_str(), m_path.c_str()))) {
        discard();
        return KELZO_FILE_OPERATION_FAILURE;
    }
    m_temp_path.clear();
    return KELZO_SUCCESS;
}

} // namespace kelzort
