// The native objects behind Python InferModel and InferModelInferStream.
#ifndef PYKELZORT_INFER_MODEL_WRAPPER_HPP
#define PYKELZORT_INFER_MODEL_WRAPPER_HPP

#include "vdevice_wrapper.hpp"

#include "kelzort/infer_model.hpp"

#include <pybind11/pybind11.h>

#include <memory>

namespace kelzort {

struct InferModelWrapper {
    std::shared_ptr<InferModel> model;
    bool multi_process_service = false; // of the virtual device that made the model
    DeviceLifePtr life;                 // of that virtual device: its release ends the configured models too
};

struct InferModelInferStreamWrapper {
    InferModel::InferStream stream;
};

// The two infer-model factories of VDevice, registered in their place among its members.
void add_infer_model_factories(pybind11::class_<VDeviceWrapper, std::shared_ptr<VDeviceWrapper>> &cls);

} // namespace kelzort

#endif
