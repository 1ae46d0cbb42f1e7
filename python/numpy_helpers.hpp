// numpy arguments: the exact ndarray type (nothing is converted into one), dtypes, and layout checks.
#ifndef PYKELZORT_NUMPY_HELPERS_HPP
#define PYKELZORT_NUMPY_HELPERS_HPP

#include "kelzort/types.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>

namespace kelzort {

// A numpy.ndarray (or subclass) taken as it is.
struct NdArray {
    pybind11::array array;
};

const char *get_dtype_name(kelzo_format_type_t format_type);
pybind11::dtype get_dtype(const kelzo_format_t &format);
pybind11::dtype get_dtype_of_type(kelzo_format_type_t format_type);

// Raises ValueError "array is not writeable" (std::domain_error) unless the array is writeable.
void require_writeable(const pybind11::array &array);
// Raises ValueError unless the array is one C-contiguous block of plain (non-object) data holding at least
// `needed_bytes` bytes; `what` names the argument in the message.
void require_flat_bytes(const pybind11::array &array, size_t needed_bytes, const char *what);
size_t array_byte_size(const pybind11::array &array);

} // namespace kelzort

namespace pybind11 {
namespace detail {
template <>
struct type_caster<kelzort::NdArray> {
    PYBIND11_TYPE_CASTER(kelzort::NdArray, const_name("numpy.ndarray"));
    bool load(handle src, bool)
    {
        if (!array::check_(src)) {
            return false;
        }
        value.array = reinterpret_borrow<array>(src);
        return true;
    }
    static handle cast(const kelzort::NdArray &src, return_value_policy, handle) { return src.array.inc_ref(); }
};
} // namespace detail
} // namespace pybind11

#endif
