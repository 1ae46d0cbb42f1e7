// Python can make an instance without running its __init__ (`Cls.__new__(Cls)`, as unpickling does). pybind11
// then hands the C++ code raw, unconstructed memory as the object. No instance of ours may be used that way.
#include "unbuilt_instances.hpp"

#include <cstring>
#include <new>

namespace py = pybind11;

namespace kelzort {

namespace {

// Storage that pybind11 allocates for an instance used before it got its record: all bytes zero, so such an
// instance reads as an all-zero record instead of whatever the allocator left there. Internals (as for the whole
// file): detail::type_info::operator_new, detail::get_type_info, detail::pybind11_object_new.
void *zeroed_storage(size_t size)
{
    void *storage = ::operator new(size);
    std::memset(storage, 0, size);
    return storage;
}

bool is_bound_class(py::handle object)
{
    return PyType_Check(object.ptr()) &&
           (nullptr != py::detail::get_type_info(reinterpret_cast<PyTypeObject *>(object.ptr()))) &&
           !py::hasattr(object, "__members__"); // enumerations keep their own pickling through __new__
}

// __new__ that builds the object at once with the class's own __init__ and the same arguments, or refuses as that
// __init__ does; the __init__ that Python calls next is then ignored, as pybind11 ignores a second one.
py::object constructing_new(py::handle bound, py::handle cls, py::args args, py::kwargs kwargs)
{
    if (!PyType_Check(cls.ptr()) ||
        !PyType_IsSubtype(reinterpret_cast<PyTypeObject *>(cls.ptr()), reinterpret_cast<PyTypeObject *>(bound.ptr()))) {
        throw py::type_error(
            py::str("{}.__new__(X): X is not a subtype of {}").format(bound.attr("__name__"), bound.attr("__name__")));
    }
    auto self = py::reinterpret_steal<py::object>(
        py::detail::pybind11_object_new(reinterpret_cast<PyTypeObject *>(cls.ptr()), nullptr, nullptr));
    if (!self) {
        throw py::error_already_set();
    }
    const auto init = bound.attr("__init__");
    try {
        init(self, *args, **kwargs);
    } catch (py::error_already_set &error) {
        // A Python subclass may take other arguments: it then builds its base without any.
        if (cls.is(bound) || !error.matches(PyExc_TypeError)) {
            throw;
        }
        init(self);
    }
    return self;
}

} // namespace

void build_instances_on_new(py::module_ &m)
{
    for (const auto &item : m.attr("__dict__").cast<py::dict>()) {
        const py::handle cls = item.second;
        if (!is_bound_class(cls)) {
            continue;
        }
        if (cls.attr("__dict__").contains("__setstate__")) {
            // Unpickling gives the record through __setstate__ to the instance that __new__ made, so these plain
            // records keep pybind11's __new__; until then they read as zeros (or as the empty object their
            // registration chose).
            auto *info = py::detail::get_type_info(reinterpret_cast<PyTypeObject *>(cls.ptr()));
            if (nullptr == info->operator_new) {
                info->operator_new = &zeroed_storage;
            }
            continue;
        }
        const py::object bound = py::reinterpret_borrow<py::object>(cls);
        cls.attr("__new__") = py::staticmethod(py::cpp_function(
            [bound](py::handle subtype, py::args args, py::kwargs kwargs) {
                return constructing_new(bound, subtype, std::move(args), std::move(kwargs));
            },
            py::name("__new__")));
    }
}

} // namespace kelzort
