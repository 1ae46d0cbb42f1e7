#include "frame_arrays.hpp"

#include "numpy_helpers.hpp"

#include <stdexcept>

namespace py = pybind11;

namespace kelzort {

void require_frame_array(const py::array &array, const py::dtype &dtype, size_t bytes, const std::string &what)
{
    if (!array.dtype().attr("__eq__")(dtype).cast<bool>()) {
        throw std::invalid_argument(what + " has dtype " + std::string(py::str(py::handle(array.dtype()))) + " but " +
                                    std::string(py::str(py::handle(dtype))) + " is needed");
    }
    require_flat_bytes(array, bytes, what.c_str());
    const size_t have = array_byte_size(array);
    if (have != bytes) {
        throw std::invalid_argument(what + " holds " + std::to_string(have) + " bytes but " + std::to_string(bytes) +
                                    " are needed");
    }
}

MemoryView view_of(const py::array &array) { return MemoryView::create_const(array.data(), array_byte_size(array)); }

} // namespace kelzort
