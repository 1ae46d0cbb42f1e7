// InputVStream and OutputVStream: the runtime's virtual streams, moving one frame per call.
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
    using VStream = typename Class::type;
    cls.def_property_readonly("info", [](const VStream &self) { return self.get_info(); })
        .def_property_readonly("dtype", [](const VStream &self) { return dtype_of(self); })
        .def_property_readonly("shape", [](const VStream &self) { return shape_of(self); });
}

void send(InputVStream &self, const NdArray &frame)
{
    require_frame_array(frame.array, dtype_of(self), self.get_frame_size(), 1, "the frame for " + self.name());
    const MemoryView view = view_of(frame.array);
    kelzo_status status = KELZO_SUCCESS;
    {
        InterpreterUnlock unlocked;
        status = self.write(view);
    }
    throw_on_failed_status(status);
}

// Works out the array's type and shape before reading, so a frame is never read and then lost.
py::array recv(OutputVStream &self)
{
    const py::dtype dtype = dtype_of(self);
    std::vector<py::ssize_t> shape;
    size_t elements = 1;
    for (const auto dimension : shape_of(self)) {
        shape.push_back(static_cast<py::ssize_t>(dimension));
        elements *= dimension;
    }
    const size_t frame_size = self.get_frame_size();
    if (elements * static_cast<size_t>(dtype.itemsize()) > frame_size) {
        throw std::runtime_error("the shape of " + self.name() + " needs more bytes than its frame of " +
                                 std::to_string(frame_size));
    }
    auto buffer = value_or_throw(Buffer::create(frame_size, BufferStorageParams()));
    kelzo_status status = KELZO_SUCCESS;
    {
        InterpreterUnlock unlocked;
        status = self.read(buffer.as_view());
    }
    throw_on_failed_status(status);
    std::unique_ptr<uint8_t[]> memory(value_or_throw(buffer.release()));
    py::capsule owner(memory.get(), [](void *data) { delete[] static_cast<uint8_t *>(data); });
    uint8_t *data = memory.release();
    return py::array(dtype, shape, {}, data, owner);
}

} // namespace

void register_input_vstream_class(py::module_ &m)
{
    py::class_<InputVStream, std::shared_ptr<InputVStream>> cls(m, "InputVStream");
    cls.def("send", &send).def("flush", [](InputVStream &self) {
        kelzo_status status = KELZO_SUCCESS;
        {
            InterpreterUnlock unlocked;
            status = self.flush();
        }
        throw_on_failed_status(status);
    });
    add_description_members(cls);
}

void register_output_vstream_class(py::module_ &m)
{
    py::class_<OutputVStream, std::shared_ptr<OutputVStream>> cls(m, "OutputVStream");
    cls.def("recv", &recv)
        .def("set_nms_score_threshold",
             [](OutputVStream &self, float value) { throw_on_failed_status(self.set_nms_score_threshold(value)); })
        .def("set_nms_iou_threshold",
             [](OutputVStream &self, float value) { throw_on_failed_status(self.set_nms_iou_threshold(value)); })
        .def("set_nms_max_proposals_per_class",
             [](OutputVStream &self, uint32_t value) {
                 throw_on_failed_status(self.set_nms_max_proposals_per_class(value));
             })
        .def("set_nms_max_accumulated_mask_size", [](OutputVStream &self, uint32_t value) {
            throw_on_failed_status(self.set_nms_max_accumulated_mask_size(value));
        });
    add_description_members(cls);
    cls.def("get_user_buffer_format", [](const OutputVStream &self) { return self.get_user_buffer_format(); });
}

} // namespace kelzort
