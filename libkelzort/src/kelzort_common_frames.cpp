// Host frame sizes and display names.
#include "kelzort/inference_types.h"
#include "kelzort/kelzort_common.hpp"
#include "kelzort/model_description.hpp"

namespace kelzort {

namespace {
// Clamps rather than truncates, so an oversized 64-bit size reads as UINT32_MAX and not as a small
// wrapped value.
uint32_t saturate(uint64_t value) { return (value > UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(value); }

// Only the AUTO fields take the stream's own values; the user's flags are always kept.
kelzo_format_t resolve(kelzo_format_t user, const kelzo_format_t &own)
{
    if (KELZO_FORMAT_TYPE_AUTO == user.type) {
        user.type = own.type;
    }
    if (KELZO_FORMAT_ORDER_AUTO == user.order) {
        user.order = own.order;
    }
    return user;
}

uint32_t image_frame_size(const kelzo_3d_image_shape_t &shape, const kelzo_format_t &format)
{
    // The 3D shape is passed as height, width, features, the same order compute_host_frame_size
    // reads it in.
    return saturate(model::compute_host_frame_size(model::ImageShape{shape.height, shape.width, shape.features},
                                                   format.type, format.order));
}
} // namespace

// The type is passed unchanged; compute_host_frame_size counts an AUTO or unknown type as one
// byte.
uint32_t KelzoRTCommon::get_nms_host_frame_size(const kelzo_nms_shape_t &nms_shape, const kelzo_format_t &format)
{
    // Only the two NMS layouts: an NMS stream read in another order still has its per-class layout.
    const uint32_t order = (KELZO_FORMAT_ORDER_KELZO_NMS_WITH_BYTE_MASK == format.order)
                               ? KELZO_FORMAT_ORDER_KELZO_NMS_WITH_BYTE_MASK
                               : KELZO_FORMAT_ORDER_KELZO_NMS;
    // Classes go in the height word, boxes per class in the width word, and the accumulated mask
    // size in the features word. E.g. 80 classes of 100 boxes in FLOAT32, through the plain NMS
    // branch: (100*5+1)*80*4 = 160320 bytes.
    const model::ImageShape shape{nms_shape.number_of_classes, nms_shape.max_bboxes_per_class,
                                  nms_shape.max_accumulated_mask_size};
    return saturate(model::compute_host_frame_size(shape, format.type, order));
}

uint32_t KelzoRTCommon::get_frame_size(const kelzo_vstream_info_t &vstream_info, kelzo_format_t user_format)
{
    const auto format = resolve(user_format, vstream_info.format);
    // Whether the stream is NMS is decided by the stream's own order, never by the user's
    // requested order.
    if (model::is_nms_order(vstream_info.format.order)) {
        return get_nms_host_frame_size(vstream_info.nms_shape, format);
    }
    return image_frame_size(vstream_info.shape, format);
}

uint32_t KelzoRTCommon::get_frame_size(const kelzo_stream_info_t &stream_info,
                                       kelzo_transform_params_t transform_params)
{
    // Without a transform the host sees the device bytes, so the user format is ignored and the
    // hardware size is returned.
    if (KELZO_STREAM_NO_TRANSFORM == transform_params.transform_mode) {
        return stream_info.hw_frame_size;
    }
    const auto format = resolve(transform_params.user_buffer_format, stream_info.format);
    if (model::is_nms_order(stream_info.format.order)) {
        // The stream record carries no mask size here, so 0 is passed as the accumulated mask
        // size.
        const kelzo_nms_shape_t shape{stream_info.nms_info.number_of_classes, stream_info.nms_info.max_bboxes_per_class,
                                      0};
        return get_nms_host_frame_size(shape, format);
    }
    return image_frame_size(stream_info.shape, format);
}

std::string KelzoRTCommon::get_format_type_str(const kelzo_format_type_t &type)
{
    switch (type) {
    case KELZO_FORMAT_TYPE_AUTO:
        return "AUTO";
    case KELZO_FORMAT_TYPE_UINT8:
        return "UINT8";
    case KELZO_FORMAT_TYPE_UINT16:
        return "UINT16";
    case KELZO_FORMAT_TYPE_FLOAT32:
        return "FLOAT32";
    default:
        return "UNKNOWN";
    }
}

std::string KelzoRTCommon::get_format_order_str(const kelzo_format_order_t &order)
{
    // Indexed by the order's numeric value. The entries follow the same code order as the JSON
    // reader's order table, so a new order must be added at the matching position in both.
    static const char *const NAMES[] = {"AUTO",      "NHWC",      "NHCW",
                                        "FCR",       "F8CR",      "NHW",
                                        "NC",        "BAYER_RGB", "12_BIT_BAYER_RGB",
                                        "KELZO_NMS", "RGB888",    "NCHW",
                                        "YUY2",      "NV12",      "NV21",
                                        "YYUV",      "YYVU",      "RGB4",
                                        "I420",      "YYYYUV",    "KELZO_NMS_WITH_BYTE_MASK"};
    const auto index = static_cast<uint32_t>(order);
    // Any value past the table, including a negative enum cast to a large unsigned, gives
    // "UNKNOWN".
    return (index < sizeof(NAMES) / sizeof(NAMES[0])) ? NAMES[index] : "UNKNOWN";
}

std::string KelzoRTCommon::get_device_arch_str(const kelzo_device_architecture_e &arch)
{
    // Indexed by the architecture's numeric value, so this list must follow the enum's order.
    static const char *const NAMES[] = {"KELZO4_A0", "KELZO4", "KELZO4L", "KELZO9H", "VORNA", "KELZO9M", "KELZO6H"};
    const auto index = static_cast<uint32_t>(arch);
    return (index < sizeof(NAMES) / sizeof(NAMES[0])) ? NAMES[index] : "UNKNOWN";
}

} // namespace kelzort
