/*
 * Maps a stream's geometry to the dimensions of one host frame, chosen by the format's order:
 * height and width for NHW, features for NC, a single element count for the two NMS orders, and
 * height, width and features for any other order.
 */
#include "user_buffer_shape.hpp"

#include "kelzort/kelzort_common.hpp"

namespace kelzort {

std::vector<uint32_t> get_user_buffer_shape(const kelzo_3d_image_shape_t &shape, const kelzo_nms_shape_t &nms_shape,
                                            const kelzo_format_t &format)
{
    switch (format.order) {
    case KELZO_FORMAT_ORDER_NHW:
        return {shape.height, shape.width};
    case KELZO_FORMAT_ORDER_NC:
        return {shape.features};
    case KELZO_FORMAT_ORDER_KELZO_NMS:
        // 32-bit arithmetic, as the fields are.
        return {(nms_shape.max_bboxes_per_class * KelzoRTCommon::BBOX_PARAMS + 1) * nms_shape.number_of_classes};
    case KELZO_FORMAT_ORDER_KELZO_NMS_WITH_BYTE_MASK: {
        // FLOAT32 counts 4 bytes, UINT16 2, and any other type 1. The division truncates, so a
        // 1200-byte UINT16 frame gives {600}.
        const uint32_t element_size =
            (KELZO_FORMAT_TYPE_FLOAT32 == format.type) ? 4 : ((KELZO_FORMAT_TYPE_UINT16 == format.type) ? 2 : 1);
        return {KelzoRTCommon::get_nms_host_frame_size(nms_shape, format) / element_size};
    }
    default:
        return {shape.height, shape.width, shape.features};
    }
}

} // namespace kelzort
