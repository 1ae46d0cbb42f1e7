/*
 * Adds the module's free functions: a status message lookup, NMS byte-mask detection conversion,
 * buffer quantize and dequantize, a QP check, format data byte size and the dtype of a format
 * type. Most forward directly to a helper.
 */
#include "module_functions.hpp"

#include "detections.hpp"
#include "numpy_helpers.hpp"
#include "quantization.hpp"

#include "kelzort/kelzort_common.hpp"
#include "kelzort/status.h"

#include <pybind11/stl.h>

namespace py = pybind11;

namespace kelzort {

void register_module_functions(py::module_ &m)
{
    m.def("get_status_message", [](uint32_t status) {
        // The integer is cast to the status enum unchecked, and a null message becomes an empty
        // string.
        const char *text = kelzo_get_status_message(static_cast<kelzo_status>(status));
        return std::string((nullptr != text) ? text : "");
    });
    m.def("convert_nms_with_byte_mask_buffer_to_detections", &convert_nms_with_byte_mask_buffer_to_detections);
    m.def("dequantize_output_buffer_in_place", &dequantize_output_buffer_in_place);
    m.def("dequantize_output_buffer", &dequantize_output_buffer);
    m.def("quantize_input_buffer", &quantize_input_buffer);
    m.def("is_qp_valid", &is_qp_valid);
    m.def("get_format_data_bytes", &KelzoRTCommon::get_format_data_bytes);
    m.def("get_dtype", [](const kelzo_format_type_t &type) { return get_dtype_of_type(type); });
}

} // namespace kelzort
