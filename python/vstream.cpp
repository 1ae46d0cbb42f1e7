// InputVStream and OutputVStream: the runtime's virtual streams, moving one frame per call.
#include "device_life.hpp"
#include "exceptions.hpp"
#include "frame_arrays.hpp"
#include "inference_classes.hpp"
#include "interpreter_unlock.hpp"
#include "numpy_helpers.hpp"
#include "user_buffer_shape.hpp"

#include "kelzort/vstream.hpp"

#include <pybind11/stl.h>

#include <memory>

namespace py = pybind11;

namespace kelzort {

namespace {

template <typename VStream>
py::dtype dtype_of(const VStream &vstream)
{
    return get_dtype(vstream.get_user_buffer_format());
}

template <typename VStream>
std::vector<uint32_t> shape_of(const VStream &vstream)
{
    return get_user_buffer_shape(vstream.get_info(), vstream.get_user_buffer_format());
}

// Members both stream classes have, after their own.
template <typename Class>
void add_description_members(Class &cls)
{
    using Stream = typename Class::type;
    cls.def_property_readonly("info", [](const Stream &self) { return self.get()->get_info(); })
        .def_property_readonly("dtype", [](const Stream &self) { return dtype_of(*self.get()); })
        .def_property_readonly("shape", [](const Stream &self) { return shape_of(*self.get()); });
}

// A member of an output stream that keeps the interpreter lock and raises the runtime's failing status.
template <typename Value>
auto output_setting(kelzo_status (OutputVStream::*setter)(Value))
{
    return [setter](const Held<OutputVStream> &self, Value value) {
        throw_on_failed_status(((*self.get()).*setter)(value));
    };
}

void send(const Held<InputVStream> &held, const NdArray &frame)
{
    const auto lease = held.lease();
    InputVStream &self = *lease.object;
    require_frame_array(frame.array, dtype_of(self), self.get_frame_size(), 1, "the frame for " + self.name());
    const MemoryView view = view_of(frame.array);
    kelzo_status status = KELZO_SUCCESS;
    {
        InterpreterUnlock unlocked;
        status = self.write(view);
    }
    lease.call.check(status);
}

// Works out the array's type and shape before reading, so a frame is never read and then lost. The array holds
// the whole frame, as infer and the bindings take it: in the stream's shape where that shape is the frame exactly,
// else as one row of its elements, or of its bytes where it is no whole number of elements.
py::array recv(const Held<OutputVStream> &held)
{
    const auto lease = held.lease();
    OutputVStream &self = *lease.object;
    py::dtype dtype = dtype_of(self);
    const size_t frame_size = self.get_frame_size();
    std::vector<py::ssize_t> shape;
    size_t bytes = static_cast<size_t>(dtype.itemsize());
    bool overflow = false;
    for (const auto dimension : shape_of(self)) {
        shape.push_back(static_cast<py::ssize_t>(dimension));
        overflow = overflow || __builtin_mul_overflow(bytes, size_t(dimension), &bytes);
    }
    if (overflow || (bytes != frame_size)) {
        if (!whole_elements(dtype, frame_size)) {
            dtype = py::dtype::of<uint8_t>();
        }
        shape = {static_cast<py::ssize_t>(frame_size / static_cast<size_t>(dtype.itemsize()))};
    }
    auto buffer = value_or_throw(Buffer::create(frame_size, BufferStorageParams()));
    kelzo_status status = KELZO_SUCCESS;
    {
        InterpreterUnlock unlocked;
        status = self.read(buffer.as_view());
    }
    lease.call.check(status);
    std::unique_ptr<uint8_t[]> memory(value_or_throw(buffer.release()));
    py::capsule owner(memory.get(), [](void *data) { delete[] static_cast<uint8_t *>(data); });
    uint8_t *data = memory.release();
    return py::array(dtype, shape, {}, data, owner);
}

} // namespace

void register_input_vstream_class(py::module_ &m)
{
    py::class_<Held<InputVStream>, std::shared_ptr<Held<InputVStream>>> cls(m, "InputVStream");
    cls.def("send", &send).def("flush", [](const Held<InputVStream> &self) {
        const auto lease = self.lease();
        kelzo_status status = KELZO_SUCCESS;
        {
            InterpreterUnlock unlocked;
            status = lease.object->flush();
        }
        lease.call.check(status);
    });
    add_description_members(cls);
}

void register_output_vstream_class(py::module_ &m)
{
    py::class_<Held<OutputVStream>, std::shared_ptr<Held<OutputVStream>>> cls(m, "OutputVStream");
    cls.def("recv", &recv)
        .def("set_nms_score_threshold", output_setting(&OutputVStream::set_nms_score_threshold))
        .def("set_nms_iou_threshold", output_setting(&OutputVStream::set_nms_iou_threshold))
        .def("set_nms_max_proposals_per_class", output_setting(&OutputVStream::set_nms_max_proposals_per_class))
        .def("set_nms_max_accumulated_mask_size", output_setting(&OutputVStream::set_nms_max_accumulated_mask_size));
    add_description_members(cls);
    cls.def("get_user_buffer_format",
            [](const Held<OutputVStream> &self) { return self.get()->get_user_buffer_format(); });
}

} // namespace kelzort
