// ConfiguredInferModel, its bindings and their infer streams: binding arrays and running one inference.
#include "bindings_sets.hpp"
#include "configured_infer_model_wrapper.hpp"
#include "device_life.hpp"
#include "exceptions.hpp"
#include "fast_method.hpp"
#include "frame_arrays.hpp"
#include "inference_classes.hpp"
#include "interpreter_unlock.hpp"
#include "numpy_helpers.hpp"
#include "timeout_argument.hpp"

#include <pybind11/stl.h>

namespace py = pybind11;

namespace kelzort {

namespace {

using Model = ConfiguredInferModelWrapper;
using BindingsWrapper = ConfiguredInferModelBindingsWrapper;
using StreamWrapper = ConfiguredInferModelInferStreamWrapper;

// A runtime call that may block, made without the interpreter lock.
template <typename Call>
void unlocked_call(Call call)
{
    kelzo_status status = KELZO_SUCCESS;
    {
        // The lock is released only for the call itself. The status leaves the scope so that
        // InterpreterUnlock has re-taken the lock before any exception object is made.
        InterpreterUnlock unlocked;
        status = call();
    }
    throw_on_failed_status(status);
}

// Runs a member as a call of the model's virtual device: status 8 once the device was released, also for a call
// that the release ended; the release waits for the call.
template <typename Body>
auto device_call(const Model &self, Body body) -> decltype(body())
{
    // A model made without a device life has a null life here: it gets no open check, and no
    // release translation of failures.
    const auto &life = self.life();
    if (life) {
        // A device that is already released refuses the call here, before the body runs or the
        // call is registered.
        life->require_open();
    }
    // Registered before the body runs and held until it returns or throws, so a release that
    // starts meanwhile waits for it.
    DeviceLife::Call call(life);
    try {
        return body();
    } catch (const KelzoRTStatusException &) {
        // Only a runtime status failure is translated, and only when the device has been released
        // by now. A failure on a live device, and any other exception, propagates unchanged.
        if (life && life->released()) {
            raise_object_gone();
        }
        throw;
    }
}

// Binds a member that works on the runtime model as a call of its virtual device.
template <typename... Args, typename Body>
auto on_model(Body body)
{
    // Args are spelled out so the binding sees the Python signature. The inner lambda captures by
    // reference, which is valid because device_call runs it before returning.
    return [body](Model &self, Args... args) { return device_call(self, [&]() { return body(self, args...); }); };
}

// Stops its model when the virtual device is released.
class ModelStopper final : public Droppable {
public:
    // A weak pointer: the stopper given to the device life does not keep the model alive. If the
    // model is already gone, drop does nothing.
    explicit ModelStopper(std::weak_ptr<Model> model) : m_model(std::move(model)) {}
    void drop() override
    {
        if (auto model = m_model.lock()) {
            model->stop();
        }
    }

private:
    std::weak_ptr<Model> m_model;
};

// A slot of a bindings set by name; the empty name asks for the model's only input (output).
template <typename Lookup, typename LookupUnnamed>
StreamWrapper slot_named(const BindingsWrapper &self, const std::string &name, const char *direction,
                         const std::map<std::string, kelzo_format_type_t> &types, Lookup lookup,
                         LookupUnnamed lookup_unnamed)
{
    // value_or_throw raises when the lookup fails, for example when the name is unknown, or when
    // the name is empty and the model has several inputs or outputs.
    auto stream = value_or_throw(name.empty() ? lookup_unnamed() : lookup(name));
    // Types recorded at configure time. A stream missing from them is bound with the automatic
    // format type.
    const auto type = types.find(stream.name());
    // The slot key joins direction and stream name, so input "x" becomes "input:x". Every slot of
    // one set writes into the set's one shared array map.
    return StreamWrapper{stream, (type == types.end()) ? KELZO_FORMAT_TYPE_AUTO : type->second,
                         std::string(direction) + ":" + stream.name(), self.arrays};
}

void set_buffer(StreamWrapper &self, const NdArray &array)
{
    require_writeable(array.array);
    // The array must hold exactly one frame of the stream's size, with the dtype that the slot's
    // format type maps to.
    require_frame_array(array.array, get_dtype_of_type(self.type), self.stream.get_frame_size(), 1,
                        "the buffer for " + self.stream.name());
    // The array is recorded in the set's map only after the runtime accepts it. It replaces any
    // array bound earlier to the same slot.
    throw_on_failed_status(self.stream.set_buffer(view_of(array.array)));
    (*self.arrays)[self.slot] = array.array;
}

void run(Model &self, const BindingsWrapper &bindings, Timeout timeout)
{
    // A copy of the slots and of the arrays behind them: rebinding on another thread cannot free them meanwhile.
    const ConfiguredInferModel::Bindings slots = bindings.bindings;
    const BoundArrays arrays = *bindings.arrays;
    // The copies live on this frame for the whole unlocked run.
    unlocked_call([&]() { return self.model().run(slots, timeout.value); });
}

} // namespace

std::shared_ptr<ConfiguredInferModelWrapper> configure_infer_model(const InferModelWrapper &infer_model)
{
    if (infer_model.life) {
        infer_model.life->require_open();
    }
    // Configuration errors raise before any wrapper exists.
    auto configured = value_or_throw(infer_model.model->configure());
    // Each edge's format type by name, shared with every bindings set this model creates later.
    auto types = std::make_shared<EdgeTypes>();
    for (const auto &edge : infer_model.model->inputs()) {
        types->inputs[edge.name()] = edge.format().type;
    }
    for (const auto &edge : infer_model.model->outputs()) {
        types->outputs[edge.name()] = edge.format().type;
    }
    auto wrapper =
        std::make_shared<ConfiguredInferModelWrapper>(std::move(configured), infer_model.model->get_output_names(),
                                                      std::move(types), infer_model.multi_process_service);
    // Must follow make_shared: weak_from_this is empty until a shared_ptr owns the wrapper, and
    // the stopper would then never reach the model.
    wrapper->end_with(infer_model.life);
    return wrapper;
}

void ConfiguredInferModelWrapper::end_with(const DeviceLifePtr &life)
{
    // Without a life, no stopper is made, and a device release never stops this model.
    if (life) {
        m_life = life;
        // The model also keeps the stopper it gives to the life.
        m_stopper = std::make_shared<ModelStopper>(weak_from_this());
        life->add(m_stopper);
    }
}

ConfiguredInferModelBindingsWrapper ConfiguredInferModelWrapper::create_bindings()
{
    // Each new bindings set starts with its own empty array map but shares the model's edge types.
    return BindingsWrapper{value_or_throw(m_model->create_bindings()), m_edge_types, std::make_shared<BoundArrays>()};
}

void register_configured_infer_model_infer_stream_class(py::module_ &m)
{
    py::class_<StreamWrapper, std::shared_ptr<StreamWrapper>>(m, "ConfiguredInferModelInferStream")
        .def("set_buffer", &set_buffer);
}

void register_configured_infer_model_bindings_class(py::module_ &m)
{
    py::class_<BindingsWrapper, std::shared_ptr<BindingsWrapper>>(m, "ConfiguredInferModelBindings")
        .def("input",
             [](BindingsWrapper &self, const std::string &name) {
                 return slot_named(
                     self, name, "input", self.edge_types->inputs,
                     [&](const std::string &n) { return self.bindings.input(n); },
                     [&]() { return self.bindings.input(); });
             })
        .def("output", [](BindingsWrapper &self, const std::string &name) {
            return slot_named(
                self, name, "output", self.edge_types->outputs,
                [&](const std::string &n) { return self.bindings.output(n); },
                [&]() { return self.bindings.output(); });
        });
}

void register_configured_infer_model_class(py::module_ &m)
{
    py::class_<Model, std::shared_ptr<Model>> model(m, "ConfiguredInferModel");
    // The two calls of a loop that keeps the queue full.
    def_fast(model, "wait_for_async_ready",
             on_model<Timeout, uint32_t>([](Model &self, Timeout timeout, uint32_t frames_count) {
                 self.wait_for_async_ready(timeout.value, frames_count);
             }));
    def_fast(model, "run_async",
             on_model<const BindingsSets &, const py::function &>(
                 [](Model &self, const BindingsSets &sets, const py::function &callback) {
                     return self.run_async(sets, callback);
                 }));
    model.def("create_bindings", on_model([](Model &self) { return self.create_bindings(); }))
        .def("activate", on_model([](Model &self) { throw_on_failed_status(self.model().activate()); }))
        .def("deactivate", on_model([](Model &self) { unlocked_call([&]() { return self.model().deactivate(); }); }))
        .def("run", on_model<const BindingsWrapper &, Timeout>(&run))
        .def("set_scheduler_timeout", on_model<Timeout>([](Model &self, Timeout timeout) {
                 throw_on_failed_status(self.model().set_scheduler_timeout(timeout.value));
             }))
        .def("set_scheduler_threshold", on_model<uint32_t>([](Model &self, uint32_t threshold) {
                 throw_on_failed_status(self.model().set_scheduler_threshold(threshold));
             }))
        .def("set_scheduler_priority", on_model<uint8_t>([](Model &self, uint8_t priority) {
                 throw_on_failed_status(self.model().set_scheduler_priority(priority));
             }))
        .def("get_async_queue_size",
             on_model([](Model &self) { return value_or_throw(self.model().get_async_queue_size()); }))
        .def("shutdown", on_model([](Model &self) { unlocked_call([&]() { return self.model().shutdown(); }); }));
}

} // namespace kelzort
