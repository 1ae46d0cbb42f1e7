// Instances made by __new__ alone: built at once, refused, or (pickled records) read as zeros until unpickled.
#ifndef PYKELZORT_UNBUILT_INSTANCES_HPP
#define PYKELZORT_UNBUILT_INSTANCES_HPP

#include "pybind11_internals.hpp"

#include <pybind11/pybind11.h>

#include <new>

namespace kelzort {

template <typename T>
void *default_built_storage(size_t size)
{
    return new (::operator new(size)) T();
}

// A pickled class that is not a plain record: an instance made by __new__ holds a default-built, empty `T` until
// unpickling gives it its object. Never destroyed, so `T` must own nothing when default-built.
// Internal: detail::type_info::operator_new, which allocates the storage of an instance's object.
template <typename T>
void start_unpickled_empty(pybind11::handle cls)
{
    pybind11::detail::get_type_info(reinterpret_cast<PyTypeObject *>(cls.ptr()))->operator_new =
        &default_built_storage<T>;
}

// Runs over every class registered in the module so far; call it after the last registration.
void build_instances_on_new(pybind11::module_ &m);

} // namespace kelzort

#endif
