// Registrars of the device and inference classes, called by the module in their fixed order.
#ifndef PYKELZORT_INFERENCE_CLASSES_HPP
#define PYKELZORT_INFERENCE_CLASSES_HPP

#include <pybind11/pybind11.h>

namespace kelzort {

// Each registrar adds its classes to the module it is given. The module calls all of them only
// after every value type exists, so their signatures can use those types.
void register_activated_app_classes(pybind11::module_ &m); // ActivatedApp, ActivatedNetworkGroup
void register_async_infer_job_class(pybind11::module_ &m);
void register_configured_infer_model_infer_stream_class(pybind11::module_ &m);
void register_configured_infer_model_bindings_class(pybind11::module_ &m);
void register_configured_infer_model_class(pybind11::module_ &m);
void register_configured_network_group_class(pybind11::module_ &m);
void register_device_class(pybind11::module_ &m);
void register_qim_class(pybind11::module_ &m);
// InferModelInferStream, the edge type returned by InferModel's inputs, outputs, input and output.
void register_infer_model_infer_stream_class(pybind11::module_ &m);
void register_infer_model_class(pybind11::module_ &m);
// InferVStreams, built from a configured network group and two maps of vstream params keyed by
// stream name.
void register_infer_vstreams_class(pybind11::module_ &m);
void register_input_vstream_class(pybind11::module_ &m);
void register_input_vstreams_class(pybind11::module_ &m);
void register_output_vstream_class(pybind11::module_ &m);
void register_output_vstreams_class(pybind11::module_ &m);
// VDevice. Its two infer-model factories come from add_infer_model_factories.
void register_vdevice_class(pybind11::module_ &m);

} // namespace kelzort

#endif
