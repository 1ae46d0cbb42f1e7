// Checks of the numpy arrays that carry frames to and from the runtime, which reads them as one block of bytes.
#ifndef PYKELZORT_FRAME_ARRAYS_HPP
#define PYKELZORT_FRAME_ARRAYS_HPP

#include "kelzort/buffer.hpp"

#include <pybind11/numpy.h>

#include <cstddef>
#include <string>

namespace kelzort {

// Raises ValueError unless the array is one C-contiguous block of exactly `frames` frames of `frame_size` bytes,
// of `dtype` elements; a frame that is no whole number of such elements may come in an array of any plain type.
// `what` names the array in the message.
void require_frame_array(const pybind11::array &array, const pybind11::dtype &dtype, size_t frame_size, size_t frames,
                         const std::string &what);

// Whether a frame of `frame_size` bytes is a whole number of `dtype` elements. One that is not (detections with a
// byte mask in FLOAT32) comes and goes as bytes: no array of `dtype` holds it exactly.
bool whole_elements(const pybind11::dtype &dtype, size_t frame_size);

// The array's bytes as one view (the array must be one contiguous block).
MemoryView view_of(const pybind11::array &array);

} // namespace kelzort

#endif
