/*
 * Checks that a numpy array holds exactly the bytes of a run of frames, in the dtype those frames
 * need when they divide into whole elements, and views such an array as one const block.
 */
#include "frame_arrays.hpp"

#include "numpy_helpers.hpp"

#include <limits>
#include <stdexcept>

namespace py = pybind11;

namespace kelzort {

void require_frame_array(const py::array &array, const py::dtype &dtype, size_t frame_size, size_t frames,
                         const std::string &what)
{
    // Refuses a product that would wrap, so 3 frames of SIZE_MAX/2 bytes fail here; zero frames
    // skip the division and need zero bytes.
    if ((0 != frames) && (frame_size > std::numeric_limits<size_t>::max() / frames)) {
        throw std::invalid_argument(std::to_string(frames) + " frames of " + std::to_string(frame_size) +
                                    " bytes are more than memory can hold");
    }
    const size_t bytes = frame_size * frames;
    const bool whole = whole_elements(dtype, frame_size);
    // A 10-byte frame in float32 (itemsize 4) is not a whole number of elements, so any dtype
    // passes and only the byte count is checked.
    if (whole && !array.dtype().attr("__eq__")(dtype).cast<bool>()) {
        throw std::invalid_argument(what + " has dtype " + std::string(py::str(py::handle(array.dtype()))) + " but " +
                                    std::string(py::str(py::handle(dtype))) + " is needed");
    }
    const size_t have = array_byte_size(array);
    if (have != bytes) {
        throw std::invalid_argument(what + " holds " + std::to_string(have) + " bytes but " + std::to_string(bytes) +
                                    " are needed" +
                                    (whole ? ""
                                           : " (frames of " + std::to_string(frame_size) +
                                                 " bytes: an array of that many bytes, such as uint8)"));
    }
    require_flat_bytes(array, bytes, what.c_str());
}

bool whole_elements(const py::dtype &dtype, size_t frame_size)
{
    return 0 == frame_size % static_cast<size_t>(dtype.itemsize());
}

MemoryView view_of(const py::array &array) { return MemoryView::create_const(array.data(), array_byte_size(array)); }

} // namespace kelzort
