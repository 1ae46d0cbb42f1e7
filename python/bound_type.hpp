// The binding layer's record of a bound class, looked up once: every lookup hashes the class's name, a cost that a
// call made for every job feels.
#ifndef PYKELZORT_BOUND_TYPE_HPP
#define PYKELZORT_BOUND_TYPE_HPP

#include <pybind11/pybind11.h>

#include <memory>
#include <typeinfo>

namespace kelzort {

// Raises when T is not bound (yet).
template <typename T>
const pybind11::detail::type_info *bound_type()
{
    static const pybind11::detail::type_info *const info = pybind11::detail::get_type_info(typeid(T), true);
    return info;
}

// The object bound in `object` when it is an instance of T's class itself (not of a subclass) holding one: read in
// place, without the binding layer's search of the instance's bases. Null otherwise: the general load then converts
// or refuses.
template <typename T>
T *exact_value(PyObject *object)
{
    namespace detail = pybind11::detail;
    if (Py_TYPE(object) != bound_type<T>()->type) {
        return nullptr;
    }
    auto *const instance = reinterpret_cast<detail::instance *>(object);
    return instance->simple_layout ? static_cast<T *>(instance->simple_value_holder[0]) : nullptr;
}

// Objects made and let go of for every job: made by cast_held, which leaves them out of the binding layer's map of
// instances (nothing looks such an object up, and the map costs an insertion, an erasure and two allocations for
// every one), and let go of by held_dealloc, a class's own deallocation
// (pybind11::custom_type_setup(install_held_dealloc<T>)), which skips the general deallocation's searches of the
// instance's layout. The general deallocation lets go of such an object correctly too.
template <typename T>
void held_dealloc(PyObject *object)
{
    namespace detail = pybind11::detail;
    auto *const type = Py_TYPE(object);
    auto *const instance = reinterpret_cast<detail::instance *>(object);
    if ((type != bound_type<T>()->type) || !instance->simple_layout || instance->simple_instance_registered ||
        instance->has_patients) {
        detail::pybind11_object_dealloc(object); // made some other way: the general deallocation
        return;
    }
    if (instance->simple_holder_constructed) {
        // Letting go of the object may run Python code: an exception being raised meanwhile is kept.
        pybind11::error_scope keep_error;
        using Holder = std::shared_ptr<T>;
        reinterpret_cast<Holder *>(&instance->simple_value_holder[1])->~Holder();
        instance->simple_holder_constructed = false;
    }
    if (nullptr != instance->weakrefs) {
        PyObject_ClearWeakRefs(object);
    }
    type->tp_free(object);
    Py_DECREF(type); // an instance of a heap type holds its type
}

template <typename T>
void install_held_dealloc(PyHeapTypeObject *heap_type)
{
    heap_type->ht_type.tp_dealloc = &held_dealloc<T>;
}

// A new Python object for the object of `holder`, which no Python object holds yet. Made as casting the holder
// makes it, without that cast's search for an existing object, its lookup of the class by name, and its entry in
// the map of instances (see held_dealloc). T is not polymorphic, and its class's instances have the simple layout
// (one bound C++ type, held by std::shared_ptr).
template <typename T>
pybind11::object cast_held(const std::shared_ptr<T> &holder)
{
    static_assert(!std::is_polymorphic<T>::value, "the object's dynamic type is not looked up");
    namespace detail = pybind11::detail;
    const detail::type_info *const type = bound_type<T>();
    auto made = pybind11::reinterpret_steal<pybind11::object>(detail::make_new_instance(type->type));
    auto *const instance = reinterpret_cast<detail::instance *>(made.ptr());
    if (!instance->simple_layout) {
        pybind11::pybind11_fail("cast_held: an instance without the simple layout");
    }
    instance->owned = true;
    instance->simple_value_holder[0] = holder.get();
    new (&instance->simple_value_holder[1]) std::shared_ptr<T>(holder);
    instance->simple_holder_constructed = true;
    return made;
}

} // namespace kelzort

#endif
