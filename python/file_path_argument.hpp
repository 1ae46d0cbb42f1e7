// A file path from Python, converted as any text argument is; one that holds a NUL is refused with ValueError, as
// Python's own open() does: the runtime reads paths as C strings, which would end at the NUL and name another file.
#ifndef PYKELZORT_FILE_PATH_ARGUMENT_HPP
#define PYKELZORT_FILE_PATH_ARGUMENT_HPP

#include <pybind11/pybind11.h>

#include <string>

namespace kelzort {

struct FilePath {
    std::string text;
};

} // namespace kelzort

namespace pybind11 {
namespace detail {
template <>
struct type_caster<kelzort::FilePath> {
    PYBIND11_TYPE_CASTER(kelzort::FilePath, const_name("str"));

    bool load(handle src, bool convert)
    {
        make_caster<std::string> text;
        if (!text.load(src, convert)) {
            return false;
        }
        value.text = cast_op<std::string &&>(std::move(text));
        if (std::string::npos != value.text.find('\0')) {
            throw value_error("embedded null byte");
        }
        return true;
    }

    static handle cast(const kelzort::FilePath &src, return_value_policy policy, handle parent)
    {
        return make_caster<std::string>::cast(src.text, policy, parent);
    }
};
} // namespace detail
} // namespace pybind11

#endif
