/*
 * Measures a stream's remaining length and loads a whole file into a Buffer. read_binary_file
 * opens the path through support::RegularFile with MAX_BINARY_FILE_SIZE as the limit, sizes a
 * Buffer from the reported file size and reads into it. A path that cannot be opened gets a
 * different status from any later failure.
 */
#include "common/file_utils.hpp"

#include "common/check.hpp"
#include "support/regular_file.hpp"

namespace kelzort {

Expected<size_t> get_istream_size(std::istream &stream)
{
    // tellg gives -1 on failure. The start is kept so that the size counts only the bytes after
    // the current position, and so that the position can be put back.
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
    support::RegularFile file;
    const auto opened = file.open(file_path, MAX_BINARY_FILE_SIZE);
    // cannot_open is tested before ok(), so an unopenable path gets the open-failure status rather
    // than the generic one.
    CHECK(!opened.cannot_open(), KELZO_OPEN_FILE_FAILURE, "Error opening file {}", file_path);
    CHECK(opened.ok(), KELZO_FILE_OPERATION_FAILURE, "Failed reading file {}: {}", file_path, opened.reason());

    TRY(buffer, Buffer::create(file.size(), params), "Failed to create buffer for file data (size={})", file.size());
    CHECK(file.read(buffer.data()).ok(), KELZO_FILE_OPERATION_FAILURE, "Failed reading file {}", file_path);
    return buffer;
}

} // namespace kelzort
