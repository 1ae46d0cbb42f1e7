// How Device members move bytes between Python and the runtime.
#ifndef PYKELZORT_DEVICE_BYTES_HPP
#define PYKELZORT_DEVICE_BYTES_HPP

#include "exceptions.hpp"

#include "kelzort/buffer.hpp"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace kelzort {

// The member's own copy of a bytes argument: the runtime never sees the Python object itself.
inline std::string copy_of(const pybind11::bytes &data) { return static_cast<std::string>(data); }

// The first `length` bytes of `copy`. A length beyond the data is refused with 2: nothing past it is ever read.
inline MemoryView leading_bytes(const std::string &copy, uint64_t length)
{
    if (length > copy.size()) {
        refuse_with_status("The given length (" + std::to_string(length) + ") is larger than the data (" +
                               std::to_string(copy.size()) + " bytes)",
                           KELZO_INVALID_ARGUMENT);
    }
    return MemoryView::create_const(copy.data(), static_cast<size_t>(length));
}

// Reads into a new zero-filled bytes object of `size` bytes, before anyone else can see it. `read` gets the
// object's memory and size and returns how many bytes it placed there; the result keeps that many, never more than
// `size`.
template <typename Read>
pybind11::bytes read_new_bytes(uint64_t size, Read read)
{
    if (size > static_cast<uint64_t>(PY_SSIZE_T_MAX)) {
        throw std::bad_alloc();
    }
    auto result =
        pybind11::reinterpret_steal<pybind11::bytes>(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    if (!result) {
        throw pybind11::error_already_set();
    }
    char *memory = PyBytes_AS_STRING(result.ptr());
    std::memset(memory, 0, static_cast<size_t>(size));
    const uint64_t placed = read(reinterpret_cast<uint8_t *>(memory), size);
    if (placed < size) {
        return pybind11::bytes(memory, static_cast<size_t>(placed));
    }
    return result;
}

// Every byte of a buffer that the runtime returned.
inline pybind11::bytes bytes_of(const Buffer &buffer)
{
    return pybind11::bytes(reinterpret_cast<const char *>(buffer.data()), buffer.size());
}

} // namespace kelzort

#endif
