// Formats, shapes, NMS descriptions, quantization parameters and transform parameters.
#include "bind_helpers.hpp"
#include "value_types.hpp"

#include "kelzort/types.h"

namespace py = pybind11;

namespace kelzort {

namespace {
// Pickle state of a shape: the first three 32-bit words of its memory, read in address order
// through a uint32_t pointer, with no per-field access; both shapes that use it are saved the same
// way.
template <typename Shape>
py::tuple three_words(const Shape &shape)
{
    const auto *words = reinterpret_cast<const uint32_t *>(&shape);
    return state_tuple(words[0], words[1], words[2]);
}

template <typename Shape>
Shape three_words_from_state(const py::tuple &state)
{
    // Value-initialized so any bytes after the third word stay zero; the three words are then
    // written raw, which also sets NmsShape fields that Python sees as read-only.
    Shape shape{};
    auto *words = reinterpret_cast<uint32_t *>(&shape);
    for (size_t i = 0; i < 3; ++i) {
        // Each item must fit a uint32_t: a negative or too-large number, or a state of fewer than
        // three items, raises instead of storing.
        words[i] = state[i].cast<uint32_t>();
    }
    return shape;
}
} // namespace

// Inverse of the KelzoFormat pickle state (type, order, flags); each item must cast to its field's
// enum or the cast raises, and the struct starts zeroed so no other member is left undefined.
kelzo_format_t format_from_state(const py::tuple &state)
{
    kelzo_format_t format{};
    format.type = state[0].cast<kelzo_format_type_t>();
    format.order = state[1].cast<kelzo_format_order_t>();
    format.flags = state[2].cast<kelzo_format_flags_t>();
    return format;
}

// Compares the same three fields the pickle state keeps, so a format restored from its state
// equals the one it came from.
bool formats_equal(const kelzo_format_t &a, const kelzo_format_t &b)
{
    return (a.type == b.type) && (a.order == b.order) && (a.flags == b.flags);
}

void register_format_types(py::module_ &m)
{
    py::enum_<kelzo_stream_direction_t>(m, "StreamDirection")
        .value("H2D", KELZO_STREAM_DIRECTION_H2D)
        .value("D2H", KELZO_STREAM_DIRECTION_D2H);

    using Image = kelzo_3d_image_shape_t;
    // Two constructors: the empty one gives an all-zero shape; the other takes height, width and
    // features in that order.
    py::class_<Image>(m, "ImageShape")
        .def(py::init([]() { return Image{}; }))
        .def(py::init([](uint32_t h, uint32_t w, uint32_t f) {
            return Image{h, w, f};
        }))
        .def_readwrite("height", &Image::height)
        .def_readwrite("width", &Image::width)
        .def_readwrite("features", &Image::features)
        .def(py::pickle(&three_words<Image>, &three_words_from_state<Image>));

    using Nms = kelzo_nms_shape_t;
    // Only a zeroed shape can be built from Python and its fields are read-only, so a non-zero
    // NmsShape comes from native calls or from unpickling.
    py::class_<Nms>(m, "NmsShape")
        .def(py::init([]() { return Nms{}; }))
        .def_readonly("number_of_classes", &Nms::number_of_classes)
        .def_readonly("max_bboxes_per_class", &Nms::max_bboxes_per_class)
        .def_readonly("max_accumulated_mask_size", &Nms::max_accumulated_mask_size)
        .def(py::pickle(&three_words<Nms>, &three_words_from_state<Nms>));

    using NmsInfo = kelzo_nms_info_t;
    // Unlike the two shapes, NmsInfo has writable fields and no pickle support.
    py::class_<NmsInfo>(m, "NmsInfo")
        .def(py::init([]() { return NmsInfo{}; }))
        .def_readwrite("number_of_classes", &NmsInfo::number_of_classes)
        .def_readwrite("max_bboxes_per_class", &NmsInfo::max_bboxes_per_class)
        .def_readwrite("bbox_size", &NmsInfo::bbox_size)
        .def_readwrite("chunks_per_frame", &NmsInfo::chunks_per_frame);

    py::enum_<kelzo_format_type_t>(m, "FormatType", "Data formats accepted by KelzoRT.")
        .value("AUTO", KELZO_FORMAT_TYPE_AUTO,
               "Chosen automatically to match the format expected by the device, usually UINT8.")
        .value("UINT8", KELZO_FORMAT_TYPE_UINT8)
        .value("UINT16", KELZO_FORMAT_TYPE_UINT16)
        .value("FLOAT32", KELZO_FORMAT_TYPE_FLOAT32);

    // 12_BIT_BAYER_RGB starts with a digit, so Python code cannot write
    // FormatOrder.12_BIT_BAYER_RGB and must reach it with getattr or FormatOrder.__members__.
    py::enum_<kelzo_format_order_t>(m, "FormatOrder")
        .value("AUTO", KELZO_FORMAT_ORDER_AUTO)
        .value("NHWC", KELZO_FORMAT_ORDER_NHWC)
        .value("NHCW", KELZO_FORMAT_ORDER_NHCW)
        .value("FCR", KELZO_FORMAT_ORDER_FCR)
        .value("F8CR", KELZO_FORMAT_ORDER_F8CR)
        .value("NHW", KELZO_FORMAT_ORDER_NHW)
        .value("NC", KELZO_FORMAT_ORDER_NC)
        .value("BAYER_RGB", KELZO_FORMAT_ORDER_BAYER_RGB)
        .value("12_BIT_BAYER_RGB", KELZO_FORMAT_ORDER_12_BIT_BAYER_RGB)
        .value("KELZO_NMS", KELZO_FORMAT_ORDER_KELZO_NMS)
        .value("RGB888", KELZO_FORMAT_ORDER_RGB888)
        .value("NCHW", KELZO_FORMAT_ORDER_NCHW)
        .value("YUY2", KELZO_FORMAT_ORDER_YUY2)
        .value("NV12", KELZO_FORMAT_ORDER_NV12)
        .value("YYUV", KELZO_FORMAT_ORDER_YYUV)
        .value("NV21", KELZO_FORMAT_ORDER_NV21)
        .value("YYVU", KELZO_FORMAT_ORDER_YYVU)
        .value("RGB4", KELZO_FORMAT_ORDER_RGB4)
        .value("I420", KELZO_FORMAT_ORDER_I420)
        .value("YYYYUV", KELZO_FORMAT_ORDER_YYYYUV)
        .value("KELZO_NMS_WITH_BYTE_MASK", KELZO_FORMAT_ORDER_KELZO_NMS_WITH_BYTE_MASK);

    // py::arithmetic adds bitwise and ordering operators to the members, so flags can be combined,
    // as in NONE | TRANSPOSED; such an operation yields an int rather than a FormatFlags.
    py::enum_<kelzo_format_flags_t>(m, "FormatFlags", py::arithmetic())
        .value("NONE", KELZO_FORMAT_FLAGS_NONE)
        .value("TRANSPOSED", KELZO_FORMAT_FLAGS_TRANSPOSED);

    py::enum_<kelzo_stream_transform_mode_t>(m, "TransformMode")
        .value("NO_TRANSFORM", KELZO_STREAM_NO_TRANSFORM)
        .value("TRANSFORM_COPY", KELZO_STREAM_TRANSFORM_COPY);

    using Format = kelzo_format_t;
    // Default construction zeroes all three fields; type, order and flags are both the pickle
    // state and the fields that equals compares.
    py::class_<Format>(m, "KelzoFormat")
        .def(py::init([]() { return Format{}; }))
        .def_readwrite("type", &Format::type)
        .def_readwrite("order", &Format::order)
        .def_readwrite("flags", &Format::flags)
        .def("equals", &formats_equal)
        .def(py::pickle([](const Format &f) { return state_tuple(f.type, f.order, f.flags); }, &format_from_state));

    using Quant = kelzo_quant_info_t;
    // The four-value constructor fills zero point, scale, lower limit and upper limit in that
    // order, matching the pickle state below.
    py::class_<Quant>(m, "QuantInfo")
        .def(py::init([]() { return Quant{}; }))
        .def(py::init([](float zp, float scale, float lo, float hi) {
            return Quant{zp, scale, lo, hi};
        }))
        .def_readwrite("qp_zp", &Quant::qp_zp)
        .def_readwrite("qp_scale", &Quant::qp_scale)
        .def_readwrite("limvals_min", &Quant::limvals_min)
        .def_readwrite("limvals_max", &Quant::limvals_max)
        .def(py::pickle([](const Quant &q) { return state_tuple(q.qp_zp, q.qp_scale, q.limvals_min, q.limvals_max); },
                        [](const py::tuple &state) {
                            // Restores the four floats in the order the state was saved; an item
                            // that does not convert to float raises.
                            return Quant{state[0].cast<float>(), state[1].cast<float>(), state[2].cast<float>(),
                                         state[3].cast<float>()};
                        }));
}

void register_transform_params(py::module_ &m)
{
    using Transform = kelzo_transform_params_t;
    // TransformParams pairs a transform mode with the user buffer's format; it has no pickle or
    // equality support.
    py::class_<Transform>(m, "TransformParams")
        .def(py::init([]() { return Transform{}; }))
        .def_readwrite("transform_mode", &Transform::transform_mode)
        .def_readwrite("user_buffer_format", &Transform::user_buffer_format);
}

void register_mipi_types(py::module_ &m)
{
    py::enum_<kelzo_mipi_pixels_per_clock_t>(m, "MipiPixelsPerClock")
        .value("PIXELS_PER_CLOCK_1", KELZO_MIPI_PIXELS_PER_CLOCK_1)
        .value("PIXELS_PER_CLOCK_2", KELZO_MIPI_PIXELS_PER_CLOCK_2)
        .value("PIXELS_PER_CLOCK_4", KELZO_MIPI_PIXELS_PER_CLOCK_4);

    // The 23 range enumerators are made from ranges[i] with the value i, so the table order must
    // match the native enumerator order: i = 0 gives SELECTION_80_TO_100_MBPS = 0 and i = 22 gives
    // SELECTION_2250_TO_2500_MBPS = 22.
    auto clocks = py::enum_<kelzo_mipi_clock_selection_t>(m, "MipiClockSelection");
    const char *ranges[] = {"80_TO_100",    "100_TO_120",   "120_TO_160",   "160_TO_200",   "200_TO_240",
                            "240_TO_280",   "280_TO_320",   "320_TO_360",   "360_TO_400",   "400_TO_480",
                            "480_TO_560",   "560_TO_640",   "640_TO_720",   "720_TO_800",   "800_TO_880",
                            "880_TO_1040",  "1040_TO_1200", "1200_TO_1350", "1350_TO_1500", "1500_TO_1750",
                            "1750_TO_2000", "2000_TO_2250", "2250_TO_2500"};
    // The bound 23 equals the number of entries in ranges; adding a range means changing both.
    for (int i = 0; i < 23; ++i) {
        // The binding layer turns the name into a Python string during the call, so the temporary
        // std::string may end right after it.
        clocks.value(("SELECTION_" + std::string(ranges[i]) + "_MBPS").c_str(),
                     static_cast<kelzo_mipi_clock_selection_t>(i));
    }
    // AUTOMATIC is added by its own constant, outside the indexed run.
    clocks.value("SELECTION_AUTOMATIC", KELZO_MIPI_CLOCK_SELECTION_AUTOMATIC);

    py::enum_<kelzo_mipi_data_type_rx_t>(m, "MipiDataTypeRx")
        .value("RGB_444", KELZO_MIPI_RX_TYPE_RGB_444)
        .value("RGB_555", KELZO_MIPI_RX_TYPE_RGB_555)
        .value("RGB_565", KELZO_MIPI_RX_TYPE_RGB_565)
        .value("RGB_666", KELZO_MIPI_RX_TYPE_RGB_666)
        .value("RGB_888", KELZO_MIPI_RX_TYPE_RGB_888)
        .value("RAW_6", KELZO_MIPI_RX_TYPE_RAW_6)
        .value("RAW_7", KELZO_MIPI_RX_TYPE_RAW_7)
        .value("RAW_8", KELZO_MIPI_RX_TYPE_RAW_8)
        .value("RAW_10", KELZO_MIPI_RX_TYPE_RAW_10)
        .value("RAW_12", KELZO_MIPI_RX_TYPE_RAW_12)
        .value("RAW_14", KELZO_MIPI_RX_TYPE_RAW_14);

    py::enum_<kelzo_mipi_isp_image_in_order_t>(m, "MipiIspImageInOrder")
        .value("B_FIRST", KELZO_MIPI_ISP_IMG_IN_ORDER_B_FIRST)
        .value("GB_FIRST", KELZO_MIPI_ISP_IMG_IN_ORDER_GB_FIRST)
        .value("GR_FIRST", KELZO_MIPI_ISP_IMG_IN_ORDER_GR_FIRST)
        .value("R_FIRST", KELZO_MIPI_ISP_IMG_IN_ORDER_R_FIRST);

    py::enum_<kelzo_mipi_isp_image_out_data_type_t>(m, "MipiIspImageOutDataType")
        .value("RGB_888", KELZO_MIPI_IMG_OUT_DATA_TYPE_RGB_888)
        .value("YUV_422", KELZO_MIPI_IMG_OUT_DATA_TYPE_YUV_422);

    // The Python names use a LIGHT_FREQ_ prefix and list 60 Hz before 50 Hz; each value is its
    // native constant, not its position.
    py::enum_<kelzo_mipi_isp_light_frequency_t>(m, "IspLightFrequency")
        .value("LIGHT_FREQ_60_HZ", KELZO_MIPI_ISP_LIGHT_FREQUENCY_60HZ)
        .value("LIGHT_FREQ_50_HZ", KELZO_MIPI_ISP_LIGHT_FREQUENCY_50HZ);

    using Isp = kelzo_isp_params_t;
    // No constructor is bound, so Python cannot create MipiIspParams directly and works on
    // instances handed out by native calls; the on/off members go through flag_getter and
    // flag_setter rather than being bound as raw fields.
    py::class_<Isp>(m, "MipiIspParams")
        .def_readwrite("img_in_order", &Isp::img_in_order)
        .def_readwrite("img_out_data_type", &Isp::img_out_data_type)
        .def_property("crop_enable", flag_getter(&Isp::crop_enable), flag_setter(&Isp::crop_enable))
        .def_readwrite("crop_output_width_pixels", &Isp::crop_output_width_pixels)
        .def_readwrite("crop_output_height_pixels", &Isp::crop_output_height_pixels)
        .def_readwrite("crop_output_width_start_offset_pixels", &Isp::crop_output_width_start_offset_pixels)
        .def_readwrite("crop_output_height_start_offset_pixels", &Isp::crop_output_height_start_offset_pixels)
        .def_property("test_pattern_enable", flag_getter(&Isp::test_pattern_enable),
                      flag_setter(&Isp::test_pattern_enable))
        .def_property("configuration_bypass", flag_getter(&Isp::configuration_bypass),
                      flag_setter(&Isp::configuration_bypass))
        .def_property("run_time_ae_enable", flag_getter(&Isp::run_time_ae_enable),
                      flag_setter(&Isp::run_time_ae_enable))
        .def_property("run_time_awb_enable", flag_getter(&Isp::run_time_awb_enable),
                      flag_setter(&Isp::run_time_awb_enable))
        .def_property("run_time_adt_enable", flag_getter(&Isp::run_time_adt_enable),
                      flag_setter(&Isp::run_time_adt_enable))
        .def_property("run_time_af_enable", flag_getter(&Isp::run_time_af_enable),
                      flag_setter(&Isp::run_time_af_enable))
        .def_readwrite("isp_run_time_calculations_interval_ms", &Isp::isp_run_time_calculations_interval_ms)
        .def_readwrite("isp_light_frequency", &Isp::isp_light_frequency);

    using Common = kelzo_mipi_common_params_t;
    // Also bound without a constructor or pickle support; every field is read and written as
    // stored.
    py::class_<Common>(m, "MipiCommonParams")
        .def_readwrite("img_width_pixels", &Common::img_width_pixels)
        .def_readwrite("img_height_pixels", &Common::img_height_pixels)
        .def_readwrite("pixels_per_clock", &Common::pixels_per_clock)
        .def_readwrite("number_of_lanes", &Common::number_of_lanes)
        .def_readwrite("clock_selection", &Common::clock_selection)
        .def_readwrite("virtual_channel_index", &Common::virtual_channel_index)
        .def_readwrite("data_rate", &Common::data_rate);
}

} // namespace kelzort
