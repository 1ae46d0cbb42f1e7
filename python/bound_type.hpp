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

// A new Python object for the object of `holder`, which no Python object holds yet. Made as casting the holder
// makes it, without that cast's search for an existing object and its lookup of the class by name. T is not
// polymorphic.
template <typename T>
pybind11::object cast_held(const std::shared_ptr<T> &holder)
{
    static_assert(!std::is_polymorphic<T>::value, "the object's dynamic type is not looked up");
    namespace detail = pybind11::detail;
    const detail::type_info *const type = bound_type<T>();
    auto made = pybind11::reinterpret_steal<pybind11::object>(detail::make_new_instance(type->type));
    auto *const instance = reinterpret_cast<detail::instance *>(made.ptr());
    instance->owned = true;
    auto value_and_holder = instance->get_value_and_holder(type);
    value_and_holder.value_ptr() = holder.get();
    detail::register_instance(instance, holder.get(), type);
    value_and_holder.set_instance_registered();
    new (std::addressof(value_and_holder.holder<std::shared_ptr<T>>())) std::shared_ptr<T>(holder);
    value_and_holder.set_holder_constructed();
    return made;
}

} // namespace kelzort

#endif
