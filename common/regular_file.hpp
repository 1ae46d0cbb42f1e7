// Reading a whole input file that a user names: it may be a FIFO, a device, a folder or huge, so it is
// opened without blocking, must be a regular file and must fit a cap.
#ifndef KELZORT_COMMON_REGULAR_FILE_HPP
#define KELZORT_COMMON_REGULAR_FILE_HPP

#include "kelzort/expected.hpp"

#include <cstddef>
#include <string>

namespace kelzort {

struct RegularFileError {
    kelzo_status status = KELZO_SUCCESS;
    int error_number = 0;  // errno of the failing call, 0 when no call failed
    std::string reason;    // what went wrong, for the caller's message
};

// 13 when the file cannot be opened or is no regular file; 14 when it is larger than max_size or cannot be
// read. On failure `error` (when given) says why.
Expected<std::string> read_regular_file(const std::string &path, size_t max_size, RegularFileError *error = nullptr);

} // namespace kelzort

#endif
