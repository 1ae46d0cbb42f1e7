// Small conversions shared by the value-type bindings.
#ifndef PYKELZORT_BIND_HELPERS_HPP
#define PYKELZORT_BIND_HELPERS_HPP

#include "kelzort/status.h"

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kelzort {

// Strict UTF-8 decoding of exactly `length` bytes.
inline pybind11::str decode_utf8(const char *data, size_t length)
{
    PyObject *text = PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(length), "strict");
    if (nullptr == text) {
        throw pybind11::error_already_set();
    }
    return pybind11::reinterpret_steal<pybind11::str>(text);
}

// The text of a fixed field up to its first NUL, never past the field.
template <size_t N>
pybind11::str decode_fixed_text(const char (&field)[N])
{
    return decode_utf8(field, strnlen(field, N));
}

// Copies a name (str, bytes or bytearray) up to its first NUL into a fixed field, NUL included. A name that does not
// fit with its NUL is refused with ValueError; the field is never overrun.
template <size_t N>
void copy_fixed_text(char (&field)[N], pybind11::handle item, const char *what)
{
    std::string text;
    if (PyByteArray_Check(item.ptr())) {
        text.assign(PyByteArray_AsString(item.ptr()), static_cast<size_t>(PyByteArray_Size(item.ptr())));
    } else {
        text = item.cast<std::string>();
    }
    const size_t length = std::min(text.find('\0'), text.size());
    if (length >= N) {
        throw std::length_error(std::string(what) + " is " + std::to_string(length) + " bytes long; at most " +
                                std::to_string(N - 1) + " fit");
    }
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), length);
}

// A record's one-byte flag as a Python bool: any non-zero byte reads true; assigning stores 0 or 1.
template <typename Record>
auto flag_getter(kelzo_bool_t Record::*member)
{
    return [member](const Record &record) { return 0 != record.*member; };
}

template <typename Record>
auto flag_setter(kelzo_bool_t Record::*member)
{
    return [member](Record &record, bool value) { record.*member = value ? 1 : 0; };
}

// A pickled state made of copies. pybind11 hands back the Python object that already views a field when there is
// one, so that editing the state would edit the object: each field is copied into a temporary first.
template <typename... Fields>
pybind11::tuple state_tuple(const Fields &...fields)
{
    return pybind11::make_tuple(Fields(fields)...);
}

} // namespace kelzort

#endif
