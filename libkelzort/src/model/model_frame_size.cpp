// Frame sizes of device streams.
#include "kelzort/inference_types.h"
#include "kelzort/model_description.hpp"

namespace kelzort {
namespace model {

namespace {
// Saturates far above MAX_FRAME_SIZE so that any product of 32-bit factors stays comparable.
uint64_t mul(uint64_t a, uint64_t b)
{
    constexpr uint64_t CAP = 1ULL << 40;
    if ((0 == a) || (0 == b)) {
        return 0;
    }
    if ((a >= CAP) || (b >= CAP) || (a > CAP / b)) {
        return CAP;
    }
    return a * b;
}
} // namespace

uint32_t format_type_size(uint32_t type)
{
    switch (type) {
    case FORMAT_TYPE_UINT8:
        return 1;
    case FORMAT_TYPE_UINT16:
        return 2;
    case FORMAT_TYPE_FLOAT32:
        return 4;
    default:
        return 0;
    }
}

Expected<uint32_t> compute_hw_frame_size(const ImageShape &shape, const Format &format,
                                         const std::optional<NmsDescription> &nms)
{
    uint64_t size = 0;
    if (is_nms_order(format.order)) {
        if (!nms) {
            return KELZO_INVALID_ARGUMENT;
        }
        // Per chunk and class: a 16-bit box count, then the class's boxes; the byte-mask order
        // appends the accumulated mask once per frame.
        const uint64_t per_class = 2 + mul(nms->max_bboxes_per_class, nms->bbox_size);
        size = mul(mul(nms->chunks_per_frame, nms->number_of_classes), per_class);
        if (FORMAT_ORDER_NMS_WITH_BYTE_MASK == format.order) {
            size += nms->max_accumulated_mask_size;
        }
    } else {
        const uint64_t element = format_type_size(format.type);
        if (0 == element) {
            return KELZO_INVALID_ARGUMENT;
        }
        switch (format.order) {
        case FORMAT_ORDER_NHW:
            size = mul(mul(shape.height, shape.width), element);
            break;
        case FORMAT_ORDER_NC:
            size = mul(shape.features, element);
            break;
        default:
            size = mul(mul(mul(shape.height, shape.width), shape.features), element);
            break;
        }
    }
    if ((0 == size) || (size > MAX_FRAME_SIZE)) {
        return KELZO_INVALID_ARGUMENT;
    }
    return static_cast<uint32_t>(size);
}

uint64_t compute_host_frame_size(const ImageShape &shape, uint32_t type, uint32_t order)
{
    // Host NMS layouts: per class a count and room for its boxes of five values, or a 16-bit detection count,
    // the detection records and the accumulated mask.
    constexpr uint64_t BOX_VALUES = 5;
    const uint64_t element = (0 == format_type_size(type)) ? 1 : format_type_size(type);
    if (FORMAT_ORDER_NMS_WITH_BYTE_MASK == order) {
        const uint64_t boxes = mul(shape.height, shape.width);
        return 2 + mul(boxes, sizeof(kelzo_detection_with_byte_mask_t)) + shape.features;
    }
    if (FORMAT_ORDER_NMS == order) {
        return mul(mul(mul(shape.width, BOX_VALUES) + 1, shape.height), element);
    }
    uint64_t row = mul(shape.width, shape.features);
    if (FORMAT_ORDER_RGB4 == order) {
        row = (row + 3) / 4 * 4;
    }
    return mul(mul(row, shape.height), element);
}

} // namespace model
} // namespace kelzort
