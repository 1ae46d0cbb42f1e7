// Methods that a loop calls once per frame, bound for the interpreter's fast call. The binding layer's general
// dispatch (a bound-method object and an argument tuple per call, two argument vectors, the class looked up by its
// name, the overload search) costs as much as the work of such a call. The fast entry takes the common call
// (positional arguments that load without conversion) and passes every other call to the method's general binding,
// kept as it was, so conversions, errors and the signature stay the same.
#ifndef PYKELZORT_FAST_METHOD_HPP
#define PYKELZORT_FAST_METHOD_HPP

#include "bound_type.hpp"
#include "pybind11_internals.hpp"

#include <pybind11/pybind11.h>

#include <cstring>
#include <cxxabi.h>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kelzort {

namespace fast_method_detail {

template <typename Member>
struct Signature;

template <typename Fn, typename Return, typename Self, typename... Args>
struct Signature<Return (Fn::*)(Self &, Args...) const> {
    using ReturnType = Return;
    using SelfType = Self;
    using Arguments = std::tuple<Args...>;
};

template <typename Fn>
class Entry final {
    using Traits = Signature<decltype(&Fn::operator())>;
    using Self = typename Traits::SelfType;
    using Return = typename Traits::ReturnType;
    static_assert(std::is_void<Return>::value || std::is_same<Return, pybind11::object>::value,
                  "returns nothing or a Python object");

public:
    static void install(pybind11::handle cls, const char *name, Fn fn)
    {
        if (nullptr != s_fn) {
            pybind11::pybind11_fail(std::string("one fast entry per callable: ") + name);
        }
        // Internal: pybind11 keeps a method in its class's __dict__ as an instancemethod over its function, and a
        // later def of the same name adds an overload to that function.
        const pybind11::object bound = pybind11::getattr(cls, "__dict__")[name];
        if (!PyInstanceMethod_Check(bound.ptr())) {
            pybind11::pybind11_fail(std::string("not a method of one overload: ") + name);
        }
        // The callable, the general binding and the method's definition live as long as the process: the class
        // keeps the method for good.
        s_fn = new Fn(std::move(fn));
        const auto general = pybind11::reinterpret_borrow<pybind11::object>(PyInstanceMethod_GET_FUNCTION(bound.ptr()));
        s_general = general.inc_ref().ptr();
        const auto doc = pybind11::str(general.attr("__doc__")).cast<std::string>();
        auto *const definition =
            new PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call)),
                            METH_FASTCALL | METH_KEYWORDS, strdup(doc.c_str())};
        auto method = pybind11::reinterpret_steal<pybind11::object>(
            PyDescr_NewMethod(reinterpret_cast<PyTypeObject *>(cls.ptr()), definition));
        if (!method) {
            throw pybind11::error_already_set();
        }
        pybind11::setattr(cls, name, method);
    }

private:
    static PyObject *call(PyObject *self, PyObject *const *args, Py_ssize_t count, PyObject *keywords)
    {
        if ((nullptr == keywords) && (count == Py_ssize_t(std::tuple_size<typename Traits::Arguments>::value))) {
            PyObject *result = nullptr;
            if (try_call(self, args, result,
                         std::make_index_sequence<std::tuple_size<typename Traits::Arguments>::value>())) {
                return result;
            }
        }
        return call_general(self, args, count, keywords);
    }

    // False when an argument does not load as it is: the general binding then converts it or raises as it does.
    template <size_t... I>
    static bool try_call(PyObject *self, PyObject *const *args, PyObject *&result, std::index_sequence<I...>)
    {
        namespace detail = pybind11::detail;
        // Internals: detail::type_caster_generic loads self as the dispatcher does; the exception translators
        // below are the dispatcher's own lists.
        try {
            Self *self_value = exact_value<Self>(self);
            if (nullptr == self_value) {
                detail::type_caster_generic self_caster(bound_type<Self>());
                if (!self_caster.load(self, false)) {
                    return false;
                }
                self_value = static_cast<Self *>(self_caster.value);
            }
            std::tuple<detail::make_caster<std::tuple_element_t<I, typename Traits::Arguments>>...> casters;
            // A load without conversion keeps no temporaries, so no loader frame is needed.
            if ((nullptr == self_value) || !(true && ... && std::get<I>(casters).load(args[I], false))) {
                return false;
            }
            auto &object = *self_value;
            if constexpr (std::is_void<Return>::value) {
                (*s_fn)(object, detail::cast_op<std::tuple_element_t<I, typename Traits::Arguments>>(
                                    std::move(std::get<I>(casters)))...);
                result = pybind11::none().release().ptr();
            } else {
                result = (*s_fn)(object, detail::cast_op<std::tuple_element_t<I, typename Traits::Arguments>>(
                                             std::move(std::get<I>(casters)))...)
                             .release()
                             .ptr();
            }
        } catch (pybind11::error_already_set &error) {
            error.restore();
        } catch (abi::__forced_unwind &) {
            throw;
        } catch (...) {
            // As the binding layer's dispatcher translates.
            if (!detail::apply_exception_translators(detail::get_local_internals().registered_exception_translators) &&
                !detail::apply_exception_translators(detail::get_internals().registered_exception_translators)) {
                PyErr_SetString(PyExc_SystemError, "Exception escaped from default exception translator!");
            }
        }
        return true;
    }

    static PyObject *call_general(PyObject *self, PyObject *const *args, Py_ssize_t count, PyObject *keywords)
    {
        const Py_ssize_t total = count + ((nullptr == keywords) ? 0 : PyTuple_GET_SIZE(keywords));
        auto with_self = pybind11::reinterpret_steal<pybind11::tuple>(PyTuple_New(total + 1));
        if (!with_self) {
            return nullptr;
        }
        PyTuple_SET_ITEM(with_self.ptr(), 0, pybind11::handle(self).inc_ref().ptr());
        for (Py_ssize_t i = 0; i < total; i++) {
            PyTuple_SET_ITEM(with_self.ptr(), i + 1, pybind11::handle(args[i]).inc_ref().ptr());
        }
        return PyObject_Vectorcall(s_general, &PyTuple_GET_ITEM(with_self.ptr(), 0), size_t(count + 1), keywords);
    }

    static inline Fn *s_fn = nullptr;
    static inline PyObject *s_general = nullptr;
};

} // namespace fast_method_detail

// Binds `fn` (a callable of the bound object and the arguments) as the method `name` of `cls`: the general binding,
// and in front of it the fast entry.
template <typename Class, typename Fn>
void def_fast(Class &cls, const char *name, Fn fn)
{
    cls.def(name, fn);
    fast_method_detail::Entry<Fn>::install(cls, name, std::move(fn));
}

} // namespace kelzort

#endif
