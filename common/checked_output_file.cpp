#include "common/checked_output_file.hpp"

#include <cerrno>

namespace kelzort {

CheckedOutputFile::CheckedOutputFile(std::string path)
    : m_path(std::move(path)), m_stream(m_path, std::ios::out | std::ios::trunc)
{}

Expected<CheckedOutputFile> CheckedOutputFile::open(const std::string &path)
{
    errno = 0;
    CheckedOutputFile file(path);
    if (!file.m_stream.is_open() || !file.m_stream.good()) {
        // The open's own cause, or a plain I/O error when the library left none.
        errno = (0 != errno) ? errno : EIO;
        return KELZO_OPEN_FILE_FAILURE;
    }
    return file;
}

kelzo_status CheckedOutputFile::flush()
{
    if (!m_stream.is_open()) {
        return m_close_status;
    }
    m_stream.flush();
    m_failed = m_failed || !m_stream.good();
    return m_failed ? KELZO_FILE_OPERATION_FAILURE : KELZO_SUCCESS;
}

kelzo_status CheckedOutputFile::close()
{
    if (!m_stream.is_open()) {
        return m_close_status;
    }
    const auto flushed = flush();
    // The close writes what the buffer still holds and may fail on its own (a network file system).
    m_stream.close();
    m_close_status = ((KELZO_SUCCESS == flushed) && !m_stream.fail()) ? KELZO_SUCCESS : KELZO_FILE_OPERATION_FAILURE;
    return m_close_status;
}

} // namespace kelzort
