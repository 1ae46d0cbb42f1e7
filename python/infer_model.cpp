// InferModel and InferModelInferStream: a model prepared for the infer-model interface, before configure.
#include "configured_infer_model_wrapper.hpp"
#include "exceptions.hpp"
#include "file_path_argument.hpp"
#include "infer_model_wrapper.hpp"
#include "inference_classes.hpp"
#include "user_buffer_shape.hpp"

#include <pybind11/stl.h>

namespace py = pybind11;

namespace kelzort {

namespace {

// Copies each edge of the runtime's list into its own wrapper, keeping the runtime's order. An
// empty list gives an empty Python list. It is a template so that it accepts whatever container
// inputs() and outputs() return.
template <typename Edges>
std::vector<InferModelInferStreamWrapper> wrap_edges(const Edges &edges)
{
    std::vector<InferModelInferStreamWrapper> wrapped;
    for (const auto &edge : edges) {
        wrapped.push_back(InferModelInferStreamWrapper{edge});
    }
    return wrapped;
}

// Edges are looked up by name; the empty name asks for the model's only edge.
template <typename Lookup, typename LookupUnnamed>
InferModelInferStreamWrapper edge_named(const std::string &name, Lookup lookup, LookupUnnamed lookup_unnamed)
{
    // Only the chosen lookup runs. Either lookup yields an Expected, so a missing name, or an
    // empty name on a model with more than one edge, raises a Python exception instead of
    // returning an empty wrapper.
    return InferModelInferStreamWrapper{value_or_throw(name.empty() ? lookup_unnamed() : lookup(name))};
}

// Reports the user-buffer shape rather than the raw edge shape, so NMS edges need their NMS shape
// as well.
std::vector<uint32_t> edge_shape(const InferModel::InferStream &edge)
{
    const auto format = edge.format();
    // Left zeroed for every non-NMS order because get_user_buffer_shape takes it in all cases.
    kelzo_nms_shape_t nms_shape{};
    if ((KELZO_FORMAT_ORDER_KELZO_NMS == format.order) ||
        (KELZO_FORMAT_ORDER_KELZO_NMS_WITH_BYTE_MASK == format.order)) {
        // Both NMS orders, with or without byte mask, fetch the NMS shape, and a failed fetch
        // raises before any shape is built.
        nms_shape = value_or_throw(edge.get_nms_shape());
    }
    return get_user_buffer_shape(edge.shape(), nms_shape, format);
}

// The wrapper records the virtual device's multi-process flag and life handle next to the model,
// so later steps on the model can reach them without the device object.
InferModelWrapper make_infer_model(const VDeviceWrapper &vdevice, Expected<std::shared_ptr<InferModel>> created)
{
    // A failed creation raises here, so a wrapper is only built around a created model.
    return InferModelWrapper{value_or_throw(std::move(created)), vdevice.multi_process_service(), vdevice.life()};
}

} // namespace

void add_infer_model_factories(py::class_<VDeviceWrapper, std::shared_ptr<VDeviceWrapper>> &cls)
{
    cls.def("create_infer_model_from_file",
            [](const VDeviceWrapper &self, const FilePath &path, const std::string &name) {
                // The path text and the network name pass straight to the runtime.
                return make_infer_model(self, self.vdevice().create_infer_model(path.text, name));
            })
        .def("create_infer_model_from_buffer",
             [](const VDeviceWrapper &self, const py::bytes &data, const std::string &name) {
                 // For a bytes object each item is one byte, so the view's size is the byte count.
                 const py::buffer_info view(py::buffer(data).request());
                 // The view's size is a signed count and is cast to size_t for the runtime's
                 // memory view.
                 return make_infer_model(self,
                                         self.vdevice().create_infer_model(
                                             MemoryView::create_const(view.ptr, static_cast<size_t>(view.size)), name));
             });
}

// Each Python method forwards to the stream held inside the wrapper, so the setters change that
// wrapper's stream.
void register_infer_model_infer_stream_class(py::module_ &m)
{
    using Edge = InferModelInferStreamWrapper;
    py::class_<Edge, std::shared_ptr<Edge>>(m, "InferModelInferStream")
        .def("name", [](const Edge &self) { return self.stream.name(); })
        .def("set_format_type", [](Edge &self, const kelzo_format_type_t &type) { self.stream.set_format_type(type); })
        .def("set_format_order",
             [](Edge &self, const kelzo_format_order_t &order) { self.stream.set_format_order(order); })
        .def("get_quant_infos", [](const Edge &self) { return self.stream.get_quant_infos(); })
        .def("shape", [](const Edge &self) { return edge_shape(self.stream); })
        .def("format", [](const Edge &self) { return self.stream.format(); })
        .def("is_nms", [](const Edge &self) { return self.stream.is_nms(); })
        .def("set_nms_score_threshold", [](Edge &self, float value) { self.stream.set_nms_score_threshold(value); })
        .def("set_nms_iou_threshold", [](Edge &self, float value) { self.stream.set_nms_iou_threshold(value); })
        .def("set_nms_max_proposals_per_class",
             [](Edge &self, uint32_t value) { self.stream.set_nms_max_proposals_per_class(value); })
        .def("set_nms_max_accumulated_mask_size",
             [](Edge &self, uint32_t value) { self.stream.set_nms_max_accumulated_mask_size(value); });
}

// The setters act on the shared model before configure_infer_model is called through configure.
void register_infer_model_class(py::module_ &m)
{
    using Model = InferModelWrapper;
    py::class_<Model, std::shared_ptr<Model>>(m, "InferModel")
        .def("configure", &configure_infer_model)
        .def("set_batch_size", [](Model &self, uint16_t batch_size) { self.model->set_batch_size(batch_size); })
        .def("set_power_mode", [](Model &self, const kelzo_power_mode_t &mode) { self.model->set_power_mode(mode); })
        .def("get_input_names", [](const Model &self) { return self.model->get_input_names(); })
        .def("get_output_names", [](const Model &self) { return self.model->get_output_names(); })
        .def("inputs", [](const Model &self) { return wrap_edges(self.model->inputs()); })
        .def("outputs", [](const Model &self) { return wrap_edges(self.model->outputs()); })
        .def("input",
             [](Model &self, const std::string &name) {
                 // With an empty name this returns the model's single input, as edge_named
                 // describes.
                 return edge_named(
                     name, [&](const std::string &n) { return self.model->input(n); },
                     [&]() { return self.model->input(); });
             })
        .def("output", [](Model &self, const std::string &name) {
            // Same as input: an empty name asks for the single output.
            return edge_named(
                name, [&](const std::string &n) { return self.model->output(n); },
                [&]() { return self.model->output(); });
        });
}

} // namespace kelzort
