// The binding layer's record of a bound class, looked up once: every lookup hashes the class's name, a cost that a
// call made for every job feels.
#ifndef PYKELZORT_BOUND_TYPE_HPP
#define PYKELZORT_BOUND_TYPE_HPP

#include "pybind11_internals.hpp"

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace kelzort {

// Raises when T is not bound (yet). Internal: detail::get_type_info and its record of a class (detail::type_info).
template <typename T>
const pybind11::detail::type_info *bound_type()
{
    static const pybind11::detail::type_info *const info = pybind11::detail::get_type_info(typeid(T), true);
    return info;
}

// The object bound in `object` when it is an instance of T's class itself (not of a subclass) holding one: read in
// place, without the binding layer's search of the instance's bases. Null otherwise: the general load then converts
// or refuses. Internal: detail::instance, its simple layout and the value pointer in its first slot.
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
// every one), and let go of by held_dealloc, a class's own deallocation (installed by held_class), which skips the
// general deallocation's searches of the instance's layout. The general deallocation lets go of such an object
// correctly too.
// Internals: detail::instance's flags (simple_layout, simple_holder_constructed, simple_instance_registered,
// has_patients), its holder in the slots after the value pointer and its weakrefs, and
// detail::pybind11_object_dealloc. It frees the object as only an object of a class without garbage-collector
// tracking and without a __dict__ may be freed (nothing to untrack, no dict to clear): held_class checks that the
// class is such a one.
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

// The class of T, whose objects cast_held makes and held_dealloc lets go of; `extra` as for pybind11::class_.
// Raises (at import) when the finished class is not as held_dealloc assumes: an option such as dynamic_attr, or a
// base, gave it garbage-collector tracking or a __dict__, or another type setup replaced the deallocation.
template <typename T, typename... Extra>
pybind11::class_<T, std::shared_ptr<T>> held_class(pybind11::handle scope, const char *name, Extra &&...extra)
{
    pybind11::class_<T, std::shared_ptr<T>> cls(scope, name, pybind11::custom_type_setup(&install_held_dealloc<T>),
                                                std::forward<Extra>(extra)...);
    const auto *const type = reinterpret_cast<PyTypeObject *>(cls.ptr());
    if ((0 != (type->tp_flags & Py_TPFLAGS_HAVE_GC)) || (0 != type->tp_dictoffset) ||
        (type->tp_dealloc != &held_dealloc<T>)) {
        pybind11::pybind11_fail(std::string(name) +
                                ": its objects' deallocation needs a class without garbage-collector tracking, "
                                "without a __dict__ and with no type setup of its own");
    }
    return cls;
}

// A new Python object for the object of `holder`, which no Python object holds yet. Made as casting the holder
// makes it, without that cast's search for an existing object, its lookup of the class by name, and its entry in
// the map of instances (see held_dealloc). T is not polymorphic, and its class's instances have the simple layout
// (one bound C++ type, held by std::shared_ptr).
// Internals: detail::make_new_instance, detail::instance's value and holder slots and its owned and
// simple_holder_constructed flags.
// Such a class's only way to Python: a cast (a member returning the object, a reference or a holder of it) would
// not find the object that cast_held made, which is in no map, and would make a second Python object for it;
// cast_held_only makes such a cast fail to compile.
template <typename T>
pybind11::object cast_held(const std::shared_ptr<T> &holder)
{
    static_assert(!std::is_polymorphic<T>::value, "the object's dynamic type is not looked up");
    namespace detail = pybind11::detail;
    static_assert(sizeof(std::shared_ptr<T>) <= sizeof(void *) * detail::instance_simple_holder_in_ptrs(),
                  "the holder fits the simple layout's slots");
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

namespace bound_type_detail {
template <typename...>
constexpr bool NEVER = false;
} // namespace bound_type_detail

// A type caster (over `Caster`, pybind11's own for the class or for its holder) that loads as that one does and
// stops the build at any cast to Python: the objects of the class come to Python through cast_held alone.
// Internal: a type caster's static cast members, which the binding layer calls for a member's result.
template <typename Caster>
class cast_held_only : public Caster {
public:
    template <typename... Args>
    static pybind11::handle cast(Args &&...)
    {
        static_assert(bound_type_detail::NEVER<Args...>,
                      "this class's Python objects are made by cast_held alone: a cast would make a second Python "
                      "object for an object that has one");
        return {};
    }
};

} // namespace kelzort

#endif
