// Reading whole files into runtime buffers.
#ifndef KELZORT_COMMON_FILE_UTILS_HPP
#define KELZORT_COMMON_FILE_UTILS_HPP

#include "kelzort/buffer.hpp"
#include "kelzort/expected.hpp"

#include <istream>
#include <string>

namespace kelzort {

// Bytes from the current position to the end; the position is restored.
Expected<size_t> get_istream_size(std::istream &stream);

// The whole file; 13 when it cannot be opened, 14 when it cannot be read.
Expected<Buffer> read_binary_file(const std::string &file_path, const BufferStorageParams &params = {});

} // namespace kelzort

#endif
