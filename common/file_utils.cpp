#include "common/file_utils.hpp"

#include "common/check.hpp"

#include <fstream>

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
    std::ifstream file(file_path, std::ios::in | std::ios::binary);
    CHECK(file.good(), KELZO_OPEN_FILE_FAILURE, "Error opening file {}", file_path);

    TRY(size, get_istream_size(file), "Failed to get file size");
    TRY(buffer, Buffer::create(size, params), "Failed to create buffer for file data (size={})", size);

    file.read(reinterpret_cast<char *>(buffer.data()), static_cast<std::streamsize>(size));
    CHECK(file.good(), KELZO_FILE_OPERATION_FAILURE, "Failed reading file {}", file_path);
    return buffer;
}

} // namespace kelzort
