// InferVStreams: blocking inference of many frames over every virtual stream of a network group.
#include "configured_network_group_wrapper.hpp"
#include "device_life.hpp"
#include "exceptions.hpp"
#include "frame_arrays.hpp"
#include "inference_classes.hpp"
#include "interpreter_unlock.hpp"
#include "numpy_helpers.hpp"
#include "object_gone.hpp"
#include "user_buffer_shape.hpp"

#include "kelzort/infer_vstreams.hpp"

#include <pybind11/stl.h>

#include <cstdio>
#include <mutex>

namespace py = pybind11;

namespace kelzort {

namespace {

using VStreamParamsMap = std::map<std::string, kelzo_vstream_params_t>;
using ArrayMap = std::map<std::string, NdArray>;

class InferVStreamsWrapper final {
public:
    InferVStreamsWrapper(const ConfiguredNetworkGroupWrapper &group, const VStreamParamsMap &input_params,
                         const VStreamParamsMap &output_params)
        : m_infer_vstreams(hold(std::make_shared<InferVStreams>(
                                    value_or_throw(InferVStreams::create(*group.group(), input_params, output_params))),
                                group.life()))
    {}

    // The runtime object; status 8 after release, of this object or of the group's device.
    std::shared_ptr<InferVStreams> infer_vstreams() const { return m_infer_vstreams->get(); }
    // For a call that lets go of the interpreter lock: it keeps the object, so a release on another thread cannot
    // destroy it under the call, and the device's release waits for it.
    Held<InferVStreams>::Lease lease() const { return m_infer_vstreams->lease(); }
    void release() { m_infer_vstreams->drop(); }
    // Taken without the interpreter lock around each inference: two exchanges of one object never interleave, so
    // every output frame comes from the caller's own input frames.
    std::mutex &exchange() const { return m_exchange; }

private:
    std::shared_ptr<Held<InferVStreams>> m_infer_vstreams;
    mutable std::mutex m_exchange;
};

// A stream of either direction by name: the input first, then on 61 the output.
template <typename Use>
auto with_stream(InferVStreams &infer, const std::string &name, Use use)
{
    auto input = infer.get_input_by_name(name);
    if (input) {
        return use(input->get());
    }
    if (KELZO_NOT_FOUND != input.status()) {
        throw_on_failed_status(input.status());
    }
    return use(value_or_throw(infer.get_output_by_name(name)).get());
}

// One view per array, each of exactly frames_count frames of its stream's user format.
template <typename VStream>
std::map<std::string, MemoryView> frame_views(const std::vector<std::reference_wrapper<VStream>> &vstreams,
                                              const ArrayMap &arrays, size_t frames_count)
{
    std::map<std::string, MemoryView> views;
    for (const auto &entry : arrays) {
        require_writeable(entry.second.array);
    }
    for (const auto &entry : arrays) {
        for (const auto &vstream : vstreams) {
            if (vstream.get().name() == entry.first) {
                require_frame_array(entry.second.array, get_dtype(vstream.get().get_user_buffer_format()),
                                    vstream.get().get_frame_size(), frames_count, "the array for " + entry.first);
            }
        }
        views.emplace(entry.first, view_of(entry.second.array));
    }
    return views;
}

void infer(const InferVStreamsWrapper &self, const ArrayMap &inputs, const ArrayMap &outputs, uint64_t frames_count)
{
    const auto lease = self.lease();
    InferVStreams &infer_vstreams = *lease.object;
    // Every input is checked before the first output.
    const auto input_views = frame_views(infer_vstreams.get_input_vstreams(), inputs, frames_count);
    const auto output_views = frame_views(infer_vstreams.get_output_vstreams(), outputs, frames_count);
    kelzo_status status = KELZO_SUCCESS;
    {
        InterpreterUnlock unlocked;
        std::lock_guard<std::mutex> exchange(self.exchange());
        status = infer_vstreams.infer(input_views, output_views, frames_count);
    }
    lease.call.check(status);
}

std::vector<uint32_t> get_shape(const InferVStreamsWrapper &self, const std::string &name)
{
    auto infer_vstreams = self.infer_vstreams();
    auto input = infer_vstreams->get_input_by_name(name);
    if (input) {
        return get_user_buffer_shape(input->get().get_info(), input->get().get_user_buffer_format());
    }
    auto output = infer_vstreams->get_output_by_name(name);
    if (output) {
        return get_user_buffer_shape(output->get().get_info(), output->get().get_user_buffer_format());
    }
    refuse_with_status("Stream " + name + " not found", KELZO_NOT_FOUND);
}

} // namespace

void register_infer_vstreams_class(py::module_ &m)
{
    using Wrapper = InferVStreamsWrapper;
    py::class_<Wrapper>(m, "InferVStreams")
        .def(py::init<const ConfiguredNetworkGroupWrapper &, const VStreamParamsMap &, const VStreamParamsMap &>())
        .def("get_host_dtype",
             [](const Wrapper &self, const std::string &name) {
                 return with_stream(*self.infer_vstreams(), name,
                                    [](const auto &vstream) { return get_dtype(vstream.get_user_buffer_format()); });
             })
        .def("get_shape", &get_shape)
        .def("get_user_buffer_format",
             [](const Wrapper &self, const std::string &name) {
                 return with_stream(*self.infer_vstreams(), name,
                                    [](const auto &vstream) { return vstream.get_user_buffer_format(); });
             })
        .def("infer", &infer)
        .def("release", [](Wrapper &self, const py::args &) { self.release(); })
        .def("set_nms_score_threshold",
             [](const Wrapper &self, float value) {
                 throw_on_failed_status(self.infer_vstreams()->set_nms_score_threshold(value));
             })
        .def("set_nms_iou_threshold",
             [](const Wrapper &self, float value) {
                 throw_on_failed_status(self.infer_vstreams()->set_nms_iou_threshold(value));
             })
        .def("set_nms_max_proposals_per_class",
             [](const Wrapper &self, uint32_t value) {
                 throw_on_failed_status(self.infer_vstreams()->set_nms_max_proposals_per_class(value));
             })
        .def("set_nms_max_accumulated_mask_size", [](const Wrapper &self, uint32_t value) {
            throw_on_failed_status(self.infer_vstreams()->set_nms_max_accumulated_mask_size(value));
        });
}

} // namespace kelzort
