/*
 * Maps runtime format types to numpy dtypes by their type names, and checks numpy arrays for
 * writeability, plain element data, C-contiguity and a minimum byte size. Every failure raises an
 * exception that pybind11 turns into a Python error.
 */
#include "numpy_helpers.hpp"

#include "exceptions.hpp"

#include "common/format_type_names.hpp"

#include <stdexcept>

namespace py = pybind11;

namespace kelzort {

const char *get_dtype_name(kelzo_format_type_t format_type)
{
    // AUTO has a name but no element type.
    const char *name = (KELZO_FORMAT_TYPE_AUTO == format_type) ? nullptr : format_type_name_or_null(format_type);
    // nullptr covers both AUTO and any value that format_type_name_or_null does not know, so both
    // raise the same exception.
    if (nullptr == name) {
        throw KelzoRTStatusException("Invalid format type.");
    }
    return name;
}

py::dtype get_dtype_of_type(kelzo_format_type_t format_type)
{
    return py::dtype(std::string(get_dtype_name(format_type)));
}

py::dtype get_dtype(const kelzo_format_t &format) { return get_dtype_of_type(format.type); }

void require_writeable(const py::array &array)
{
    if (!array.writeable()) {
        throw std::domain_error("array is not writeable");
    }
}

size_t array_byte_size(const py::array &array)
{
    // Multiplies the element count by the item size and ignores strides. A 3x4 float32 array gives
    // 12 * 4 = 48 bytes.
    return static_cast<size_t>(array.size()) * static_cast<size_t>(array.itemsize());
}

void require_flat_bytes(const py::array &array, size_t needed_bytes, const char *what)
{
    // An object array holds references to Python objects, not numeric bytes, so it is refused
    // before the layout is checked.
    if (array.dtype().attr("hasobject").cast<bool>()) {
        throw std::invalid_argument(std::string(what) + " holds Python objects, not plain numbers");
    }
    if (!(array.flags() & py::array::c_style)) {
        throw std::invalid_argument(std::string(what) + " is not one C-contiguous block (a strided or reversed view?)");
    }
    const size_t have = array_byte_size(array);
    if (have < needed_bytes) {
        throw std::invalid_argument(std::string(what) + " holds " + std::to_string(have) + " bytes but " +
                                    std::to_string(needed_bytes) + " are needed");
    }
}

} // namespace kelzort
