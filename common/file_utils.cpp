#include "common/file_utils.hpp"

#include "common/check.hpp"

#include <fstream>

#include <sys/stat.h>

namespace kelzort {

Expected<size_t> get_istream_size(std::istream &stream)
{
    const auto begin = stream.tellg();
    CHECK(-1 != begin, KELZO_FILE_OPERATION_FAILURE, "ifstream::tellg() failed");
    stream.seekg(0, std::ios::end);
    CHECK(stream.good(), KELZO_FILE_OPERATION_FAILURE, "ifstream::seekg() failed");
    const auto end = stream.tellg();
    CHECK(-1 != end, KELZO_FILE_OPERATION_FAILURE, "ifstream::tellg() failed");
    stream.seekg(begin, std::ios::beg);
    CHECK(stream.good(), KELZO_FILE_OPERATION_FAILURE, "ifstream::seekg() failed");
    return static_cast<size_t>(end - begin);
}

Expected<Buffer> read_binary_file(const std::string &file_path, const BufferStorageParams &params)
{
    // A directory opens as a stream here but has no bytes to read (and a bogus size); it is no file.
    struct stat info {};
    const bool is_directory = (0 == stat(file_path.c_str(), &info)) && S_ISDIR(info.st_mode);
    std::ifstream file;
    if (!is_directory) {
        file.open(file_path, std::ios::in | std::ios::binary);
    }
    CHECK(!is_directory && file.good(), KELZO_OPEN_FILE_FAILURE, "Error opening file {}", file_path);

    TRY(size, get_istream_size(file), "Failed to get file size");
    TRY(buffer, Buffer::create(size, params), "Failed to create buffer for file data (size={})", size);

    file.read(reinterpret_cast<char *>(buffer.data()), static_cast<std::streamsize>(size));
    CHECK(file.good(), KELZO_FILE_OPERATION_FAILURE, "Failed reading file {}", file_path);
    return buffer;
}

} // namespace kelzort
