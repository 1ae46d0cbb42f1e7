/*
 * Creates three Python exception types, each a direct subclass of Python's Exception named
 * module.name, keeps each in a static slot per native class, and registers a translator that
 * raises it with the native what() text. The base type is registered first because the binding
 * layer tries translators newest first, so the two derived classes reach their own types before
 * the base's catch can take them.
 */
#include "exceptions.hpp"

#include <cstdio>

namespace py = pybind11;

namespace kelzort {
namespace {

// One process-wide slot per native class; filled once, kept until the process ends.
template <typename Native>
PyObject *&exception_type_slot()
{
    static PyObject *slot = nullptr;
    return slot;
}

template <typename Native>
void register_exception_type(py::module_ &module, const char *name)
{
    PyObject *&slot = exception_type_slot<Native>();
    // A second registration of the same native class keeps the first type and adds no second
    // translator.
    if (nullptr != slot) {
        return;
    }
    const std::string qualified = py::str(module.attr("__name__")).cast<std::string>() + "." + name;
    PyObject *type = PyErr_NewException(qualified.c_str(), PyExc_Exception, nullptr);
    if (nullptr == type) {
        throw py::error_already_set();
    }
    // An existing module attribute of this name is refused rather than replaced.
    if (py::hasattr(module, "__dict__") && module.attr("__dict__").contains(name)) {
        Py_DECREF(type);
        throw std::runtime_error(
            std::string("Error during initialization: multiple incompatible definitions with name \"") + name + "\"");
    }
    if (0 != PyObject_SetAttrString(module.ptr(), name, type)) {
        Py_DECREF(type);
        throw py::error_already_set();
    }
    slot = type;
    py::register_exception_translator([](std::exception_ptr error) {
        try {
            if (error) {
                std::rethrow_exception(error);
            }
        } catch (const Native &native) {
            PyErr_SetString(exception_type_slot<Native>(), native.what());
        }
    });
}

} // namespace

void refuse_with_status(const std::string &message, kelzo_status status)
{
    std::fputs(message.c_str(), stderr);
    std::fflush(stderr);
    throw_on_failed_status(status);
    // Reached only when the status is a success, so the function throws in every case, as its
    // noreturn declaration needs.
    throw KelzoRTStatusException(std::to_string(static_cast<int>(status)));
}

void register_exceptions(py::module_ &module)
{
    register_exception_type<KelzoRTException>(module, "KelzoRTException");
    register_exception_type<KelzoRTCustomException>(module, "KelzoRTCustomException");
    register_exception_type<KelzoRTStatusException>(module, "KelzoRTStatusException");
}

} // namespace kelzort
