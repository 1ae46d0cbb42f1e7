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

// A new Python object for the object of `holder`, as casting the holder makes it. T is not polymorphic.
template <typename T>
pybind11::object cast_held(const std::shared_ptr<T> &holder)
{
    static_assert(!std::is_polymorphic<T>::value, "the object's dynamic type is not looked up");
    const auto made = pybind11::detail::type_caster_generic::cast(
        holder.get(), pybind11::return_value_policy::take_ownership, {}, bound_type<T>(), nullptr, nullptr, &holder);
    if (!made) {
        throw pybind11::error_already_set();
    }
    return pybind11::reinterpret_steal<pybind11::object>(made);
}

} // namespace kelzort

#endif
