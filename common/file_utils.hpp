// Reading whole files into runtime buffers.
#ifndef KELZORT_COMMON_FILE_UTILS_HPP
#define KELZORT_COMMON_FILE_UTILS_HPP

#include "kelzort/buffer.hpp"
#include "kelzort/expected.hpp"

#include <cstdint>
#include <istream>
#include <string>

namespace kelzort {

// Bytes from the current position to the end; the position is restored.
Expected<size_t> get_istream_size(std::istream &stream);

// The largest file read whole into memory.
constexpr uint64_t MAX_BINARY_FILE_SIZE = 4ULL * 1024 * 1024 * 1024;

// The whole file, opened without blocking. 13 when it cannot be opened or is no regular file (a folder, a FIFO,
// a device); 14 when it is larger than MAX_BINARY_FILE_SIZE or cannot be read.
Expected<Buffer> read_binary_file(const std::string &file_path, const BufferStorageParams &params = {});

} // namespace kelzort

#endif
