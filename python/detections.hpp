// Decoding of the packed NMS-with-byte-mask output buffer.
#ifndef PYKELZORT_DETECTIONS_HPP
#define PYKELZORT_DETECTIONS_HPP

#include "numpy_helpers.hpp"

#include "kelzort/types.h"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

namespace kelzort {

// One decoded detection with its own copy of the mask bytes.
struct DetectionWithByteMask {
    kelzo_detection_with_byte_mask_t detection{};
    std::vector<uint8_t> mask_bytes;
};

std::vector<DetectionWithByteMask> convert_nms_with_byte_mask_buffer_to_detections(NdArray buffer);
void register_detection_records(pybind11::module_ &module);

} // namespace kelzort

#endif
