// Entry point of _pykelzort: interpreter and runtime version gates, then every registration in its fixed order.
#include "exceptions.hpp"
#include "inference_classes.hpp"
#include "module_functions.hpp"
#include "python_version_check.hpp"
#include "unbuilt_instances.hpp"
#include "value_types.hpp"

#include "kelzort/status.h"
#include "kelzort/version.h"

#include <pybind11/pybind11.h>

#include <sstream>
#include <stdexcept>

namespace py = pybind11;

// The two-level macro lets its argument expand before # turns it into text.
#define PYKELZORT_STRINGIFY_(x) #x
#define PYKELZORT_STRINGIFY(x) PYKELZORT_STRINGIFY_(x)

namespace {

// The required version is the one in the headers at build time, and all three parts must match
// exactly.
constexpr uint32_t REQUIRED_MAJOR = KELZORT_VERSION_MAJOR;
constexpr uint32_t REQUIRED_MINOR = KELZORT_VERSION_MINOR;
constexpr uint32_t REQUIRED_REVISION = KELZORT_VERSION_REVISION;

// Built as "major.minor" text from the two build macros.
const char BUILT_FOR_PYTHON[] = PYKELZORT_STRINGIFY(KELZORT_PYTHON_MAJOR) "." PYKELZORT_STRINGIFY(KELZORT_PYTHON_MINOR);

// Any difference, even in the revision alone, throws. PyInit__pykelzort turns the logic_error into
// an ImportError carrying this text.
void check_runtime_version()
{
    kelzo_library_version_t version{};
    if (KELZO_SUCCESS != kelzo_get_library_version(&version)) {
        throw std::logic_error("Failed to get libkelzort version");
    }
    if ((REQUIRED_MAJOR != version.major) || (REQUIRED_MINOR != version.minor) ||
        (REQUIRED_REVISION != version.revision)) {
        std::ostringstream text;
        text << "libkelzort version (" << version.major << "." << version.minor << "." << version.revision
             << ") does not match pykelzort version (" << REQUIRED_MAJOR << "." << REQUIRED_MINOR << "."
             << REQUIRED_REVISION << ")";
        throw std::logic_error(text.str());
    }
}

void register_value_types(py::module_ &m)
{
    using namespace kelzort;
    register_discovery_types(m);
    register_power_measurement_data(m);
    register_detection_records(m);
    register_device_architecture(m);
    register_power_enums(m);
    register_notification_types(m);
    register_device_info_types(m);
    register_format_types(m);
    register_mipi_types(m);
    register_transform_params(m);
    register_interface_stream_params(m);
    register_vstream_params(m);
    register_activation_and_vdevice_params(m);
    register_stream_parameters(m);
    register_configure_params(m);
    register_health_types(m);
    register_fw_logger_enums(m);
    register_features_and_socket_address(m);
    register_exceptions(m);
    register_cpu_and_sleep_enums(m);
    register_runtime_defaults(m);
    register_info_records(m);
    register_socket_defs(m);
}

// The device and inference classes, in their fixed order. Each commented registrar is enabled in its place when
// its class lands; all of them run after every value type exists.
void register_classes(py::module_ &m)
{
    using namespace kelzort;
    register_activated_app_classes(m); // ActivatedApp, ActivatedNetworkGroup
    register_async_infer_job_class(m); // AsyncInferJob
    register_configured_infer_model_infer_stream_class(m);
    register_configured_infer_model_bindings_class(m);
    register_configured_infer_model_class(m);
    register_configured_network_group_class(m);
    register_device_class(m);
    register_qim_class(m);
    register_infer_model_infer_stream_class(m);
    register_infer_model_class(m);
    register_infer_vstreams_class(m);
    register_input_vstream_class(m);
    register_input_vstreams_class(m);
    register_network_rate_limiter_class(m);
    register_output_vstream_class(m);
    register_output_vstreams_class(m);
    register_vdevice_class(m);
}

// The version check runs first, so nothing is registered against a mismatched library. Value types
// come before classes, and the instance hook comes after every class.
void module_init(py::module_ &m)
{
    check_runtime_version();
    kelzort::register_module_functions(m);
    register_value_types(m);
    register_classes(m);
    // Last: it covers every class registered above.
    kelzort::build_instances_on_new(m);
    m.attr("__version__") = KELZORT_VERSION_STRING;
}

// A size of -1 declares global module state, so the module does not support sub-interpreters.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "_pykelzort", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

} // namespace

// The interpreter's version is checked before anything else. On a mismatch an ImportError is set
// and null is returned, which is how the import protocol signals failure.
extern "C" PYBIND11_EXPORT PyObject *PyInit__pykelzort()
{
    const char *running = Py_GetVersion();
    if (!kelzort::python_version_matches(BUILT_FOR_PYTHON, running)) {
        PyErr_Format(PyExc_ImportError,
                     "Python version mismatch: module was compiled for Python %s, but the interpreter version is "
                     "incompatible: %s.",
                     BUILT_FOR_PYTHON, running);
        return nullptr;
    }
    // Sets up pybind11's shared internals before the module object and its classes exist.
    py::detail::get_internals();
    PyObject *raw = PyModule_Create2(&module_definition, 1013);
    if (nullptr == raw) {
        return nullptr;
    }
    // Takes ownership of the new reference, so the module is dropped if initialization throws.
    auto module = py::reinterpret_steal<py::module_>(raw);
    try {
        module_init(module);
    } catch (py::error_already_set &error) {
        // The Python error becomes the cause of the raised ImportError.
        py::raise_from(error, PyExc_ImportError, "initialization failed");
        return nullptr;
    } catch (const std::exception &error) {
        // Covers the version check's logic_error and any other C++ exception from registration.
        PyErr_SetString(PyExc_ImportError, error.what());
        return nullptr;
    }
    // Hands the module's reference to the interpreter.
    return module.release().ptr();
}
