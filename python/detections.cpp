/*
 * Decodes a packed buffer into owned detection records. The buffer holds a 16-bit count, then that
 * many fixed-size records, each directly followed by as many mask bytes as the record states.
 * Every record and mask is copied out, so the decoded list does not depend on the buffer
 * afterwards. The same code then gives Python read-only access to each record, its rectangle and a
 * fresh array of its mask.
 */
#include "detections.hpp"

#include <pybind11/stl.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace kelzort {

namespace {
constexpr size_t COUNT_BYTES = sizeof(uint16_t);
constexpr size_t RECORD_BYTES = sizeof(kelzo_detection_with_byte_mask_t);

[[noreturn]] void truncated(const std::string &what)
{
    throw std::invalid_argument("detection buffer is truncated: " + what);
}
} // namespace

std::vector<DetectionWithByteMask> convert_nms_with_byte_mask_buffer_to_detections(NdArray buffer)
{
    require_writeable(buffer.array);
    require_flat_bytes(buffer.array, COUNT_BYTES, "detection buffer");
    const auto *bytes = static_cast<const uint8_t *>(buffer.array.data());
    const size_t size = array_byte_size(buffer.array);

    // The count is read with memcpy, which needs no alignment, and is taken in host byte order.
    uint16_t count = 0;
    std::memcpy(&count, bytes, sizeof(count));
    std::vector<DetectionWithByteMask> detections;
    // Reserves at most 65535 entries, since count is 16 bits.
    detections.reserve(count);
    size_t offset = COUNT_BYTES;
    for (uint16_t i = 0; i < count; ++i) {
        // The check subtracts rather than adding to `offset`, so a very large offset cannot wrap
        // the sum. `offset` never exceeds `size`, because each advance is checked first.
        if (size - offset < RECORD_BYTES) {
            truncated("detection " + std::to_string(i) + " of " + std::to_string(count) + " is cut short");
        }
        DetectionWithByteMask entry;
        std::memcpy(&entry.detection, bytes + offset, RECORD_BYTES);
        offset += RECORD_BYTES;
        const uint64_t mask_size = entry.detection.mask_size;
        if (mask_size > size - offset) {
            truncated("the mask of detection " + std::to_string(i) + " needs " + std::to_string(mask_size) +
                      " bytes, " + std::to_string(size - offset) + " are left");
        }
        entry.mask_bytes.assign(bytes + offset, bytes + offset + mask_size);
        offset += static_cast<size_t>(mask_size);
        detections.push_back(std::move(entry));
    }
    return detections;
}

void register_detection_records(py::module_ &m)
{
    py::class_<kelzo_rectangle_t>(m, "KelzoRectangle")
        .def_readonly("y_min", &kelzo_rectangle_t::y_min)
        .def_readonly("x_min", &kelzo_rectangle_t::x_min)
        .def_readonly("y_max", &kelzo_rectangle_t::y_max)
        .def_readonly("x_max", &kelzo_rectangle_t::x_max);

    py::class_<DetectionWithByteMask>(m, "KelzoDetectionWithByteMask")
        .def_property_readonly(
            "box",
            [](DetectionWithByteMask &self) -> kelzo_rectangle_t & {
                // The record is packed, but the rectangle sits at its start, which is suitably aligned.
                return *reinterpret_cast<kelzo_rectangle_t *>(&self.detection);
            },
            py::return_value_policy::reference_internal)
        .def_property_readonly("mask_size",
                               [](const DetectionWithByteMask &self) { return uint64_t(self.detection.mask_size); })
        .def_property_readonly("score", [](const DetectionWithByteMask &self) { return float(self.detection.score); })
        .def_property_readonly("class_id",
                               [](const DetectionWithByteMask &self) { return uint16_t(self.detection.class_id); })
        .def("mask", [](const DetectionWithByteMask &self) {
            // An empty mask gives a zero-length array, and memcpy is skipped for it.
            py::array_t<uint8_t> mask(static_cast<py::ssize_t>(self.mask_bytes.size()));
            if (!self.mask_bytes.empty()) {
                std::memcpy(mask.mutable_data(), self.mask_bytes.data(), self.mask_bytes.size());
            }
            return mask;
        });
}

} // namespace kelzort
