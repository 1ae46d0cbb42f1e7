// NetworkGroupInfo, VStreamInfo and StreamInfo: read-only views of the runtime's info records.
#include "bind_helpers.hpp"
#include "exceptions.hpp"
#include "value_types.hpp"

#include "kelzort/kelzort_common.hpp"
#include "kelzort/types.h"

namespace py = pybind11;

namespace kelzort {

namespace {

// Both NMS orders count as NMS here. VStreamInfo's pickled shape and its nms_shape therefore treat
// byte-mask NMS like plain NMS.
bool is_nms_vstream_order(kelzo_format_order_t order)
{
    return (KELZO_FORMAT_ORDER_KELZO_NMS == order) || (KELZO_FORMAT_ORDER_KELZO_NMS_WITH_BYTE_MASK == order);
}

// The tuple length follows the order: NHW gives (height, width), NC gives (features,), plain NMS
// gives (classes, BBOX_PARAMS, max_bboxes_per_class), and any other order gives (height, width,
// features). For example, NC with 1000 features gives (1000,).
py::tuple vstream_shape(const kelzo_vstream_info_t &info)
{
    switch (info.format.order) {
    case KELZO_FORMAT_ORDER_NHW:
        return py::make_tuple(info.shape.height, info.shape.width);
    case KELZO_FORMAT_ORDER_NC:
        return py::make_tuple(info.shape.features);
    // Only the plain NMS order reaches this case; the byte-mask order falls to the default.
    case KELZO_FORMAT_ORDER_KELZO_NMS:
        return py::make_tuple(info.nms_shape.number_of_classes, KelzoRTCommon::BBOX_PARAMS,
                              info.nms_shape.max_bboxes_per_class);
    default:
        return py::make_tuple(info.shape.height, info.shape.width, info.shape.features);
    }
}

// Uses the hardware shape. For plain NMS it gives a one-item tuple holding get_nms_hw_frame_size
// of the NMS info.
py::tuple stream_shape(const kelzo_stream_info_t &info)
{
    switch (info.format.order) {
    case KELZO_FORMAT_ORDER_NHW:
        return py::make_tuple(info.hw_shape.height, info.hw_shape.width);
    case KELZO_FORMAT_ORDER_NC:
        return py::make_tuple(info.hw_shape.features);
    case KELZO_FORMAT_ORDER_KELZO_NMS:
        return py::make_tuple(KelzoRTCommon::get_nms_hw_frame_size(info.nms_info));
    default:
        return py::make_tuple(info.hw_shape.height, info.hw_shape.width, info.hw_shape.features);
    }
}

// N is the size of the name array. strnlen stops at the first NUL or at N, so an unterminated name
// is read to the array's end and no further. The name "net" gives VStreamInfo("net").
template <size_t N>
py::str info_repr(const char *class_name, const char (&name)[N])
{
    std::string text = std::string(class_name) + "(\"";
    text.append(name, strnlen(name, N));
    text += "\")";
    return decode_utf8(text.data(), text.size());
}

// Reverses vstream_info_state: the tuple holds name, network_name, direction, format, shape and
// quant_info in that order. The format is read before the shape because its order decides which
// shape type to cast.
kelzo_vstream_info_t vstream_info_from_state(const py::tuple &state)
{
    kelzo_vstream_info_t info{};
    copy_fixed_text(info.name, state[0], "name");
    copy_fixed_text(info.network_name, state[1], "network_name");
    info.direction = state[2].cast<kelzo_stream_direction_t>();
    info.format = state[3].cast<kelzo_format_t>();
    if (is_nms_vstream_order(info.format.order)) {
        info.nms_shape = state[4].cast<kelzo_nms_shape_t>();
    } else {
        info.shape = state[4].cast<kelzo_3d_image_shape_t>();
    }
    info.quant_info = state[5].cast<kelzo_quant_info_t>();
    return info;
}

// Stores whichever shape the order selects, so that the same order check in
// vstream_info_from_state reads it back as the same type.
py::tuple vstream_info_state(const kelzo_vstream_info_t &info)
{
    py::object shape = is_nms_vstream_order(info.format.order) ? py::cast(kelzo_nms_shape_t(info.nms_shape))
                                                               : py::cast(kelzo_3d_image_shape_t(info.shape));
    return state_tuple(decode_fixed_text(info.name), decode_fixed_text(info.network_name), info.direction, info.format,
                       shape, info.quant_info);
}

} // namespace

// module_local keeps each type's registration private to this module, so another extension that
// binds the same C structs does not clash with these.
void register_info_records(py::module_ &m)
{
    using GroupInfo = kelzo_network_group_info_t;
    py::class_<GroupInfo>(m, "NetworkGroupInfo", py::module_local())
        .def_property_readonly("name", [](const GroupInfo &i) { return decode_fixed_text(i.name); })
        .def_property_readonly("is_multi_context", flag_getter(&GroupInfo::is_multi_context));

    using VInfo = kelzo_vstream_info_t;
    py::class_<VInfo>(m, "VStreamInfo", py::module_local())
        .def_property_readonly("shape", &vstream_shape)
        .def_property_readonly("nms_shape",
                               [](const VInfo &i) {
                                   // Both NMS orders pass this check, matching
                                   // is_nms_vstream_order.
                                   if (!is_nms_vstream_order(i.format.order)) {
                                       throw KelzoRTCustomException("nms_shape is availale only on nms order vstreams");
                                   }
                                   return i.nms_shape;
                               })
        .def_readonly("direction", &VInfo::direction)
        .def_readonly("format", &VInfo::format)
        .def_readonly("quant_info", &VInfo::quant_info)
        .def_property_readonly("name", [](const VInfo &i) { return decode_fixed_text(i.name); })
        .def_property_readonly("network_name", [](const VInfo &i) { return decode_fixed_text(i.network_name); })
        .def("__repr__", [](const VInfo &i) { return info_repr("VStreamInfo", i.name); })
        .def(py::pickle(&vstream_info_state, &vstream_info_from_state));

    using SInfo = kelzo_stream_info_t;
    py::class_<SInfo>(m, "StreamInfo", py::module_local())
        .def_property_readonly("shape", &stream_shape)
        .def_property_readonly("nms_shape",
                               [](const SInfo &i) {
                                   // Unlike VStreamInfo, only the plain NMS order passes; a
                                   // byte-mask stream raises.
                                   if (KELZO_FORMAT_ORDER_KELZO_NMS != i.format.order) {
                                       throw KelzoRTCustomException("nms_shape is availale only on nms order streams");
                                   }
                                   // Gives the same one-item tuple that shape returns for plain
                                   // NMS.
                                   return py::make_tuple(KelzoRTCommon::get_nms_hw_frame_size(i.nms_info));
                               })
        .def_readonly("direction", &SInfo::direction)
        .def_readonly("format", &SInfo::format)
        .def_property_readonly("name", [](const SInfo &i) { return decode_fixed_text(i.name); })
        .def_readonly("sys_index", &SInfo::index)
        .def_readonly("data_bytes", &SInfo::hw_data_bytes)
        .def_readonly("quant_info", &SInfo::quant_info)
        .def("__repr__", [](const SInfo &i) { return info_repr("StreamInfo", i.name); });
}

} // namespace kelzort
