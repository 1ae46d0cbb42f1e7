/*
 * Converts one frame at a time between a user buffer format and a stream's device format, in the
 * direction fixed at creation. create resolves AUTO type and order against the vstream or stream
 * format, fixes both frame sizes and decides whether a plain copy is enough. convert then checks
 * buffer sizes and chooses copying, element-wise conversion or NMS unpacking. Element-wise
 * conversion reads each value as a double, may quantize or dequantize it, and writes it rounded
 * and clamped to the destination type. NMS conversion runs only device-to-host and rebuilds
 * per-class box lists, filtered by score_threshold and capped by max_proposals_per_class.
 */
#include "frame_converter.hpp"

#include "kelzort/inference_types.h"
#include "kelzort/kelzort_common.hpp"
#include "kelzort/model_description.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace kelzort {
namespace sim {

namespace {
// Number of doubles kept per box; it sizes the per-box array in convert_nms and is the box stride
// of the per-class host layout.
constexpr size_t BBOX_VALUES = 5; // KelzoRTCommon::BBOX_PARAMS

// Builds a format holding only the type and asks the common helper for its byte width, so widths
// come from one place.
size_t element_size(kelzo_format_type_t type)
{
    kelzo_format_t format{};
    format.type = type;
    return KelzoRTCommon::get_format_data_bytes(format);
}

// memcpy reads from any alignment in host byte order; every type other than float32 and uint16 is
// read as a single byte.
double read_element(kelzo_format_type_t type, const uint8_t *base, size_t index)
{
    switch (type) {
    case KELZO_FORMAT_TYPE_FLOAT32: {
        float value;
        std::memcpy(&value, base + index * 4, 4);
        return value;
    }
    case KELZO_FORMAT_TYPE_UINT16: {
        uint16_t value;
        std::memcpy(&value, base + index * 2, 2);
        return value;
    }
    default:
        return base[index];
    }
}

void write_element(kelzo_format_type_t type, uint8_t *base, size_t index, double value)
{
    switch (type) {
    case KELZO_FORMAT_TYPE_FLOAT32: {
        // Float32 destinations get no rounding or clamping.
        const float f = static_cast<float>(value);
        std::memcpy(base + index * 4, &f, 4);
        break;
    }
    case KELZO_FORMAT_TYPE_UINT16: {
        // Rounds, then clamps to 0..65535: 70000.4 becomes 65535 and -2.6 becomes 0. NaN is mapped
        // to 0 first, because converting NaN to an integer is undefined.
        const double r = std::isnan(value) ? 0.0 : std::min(65535.0, std::max(0.0, std::round(value)));
        const uint16_t v = static_cast<uint16_t>(r);
        std::memcpy(base + index * 2, &v, 2);
        break;
    }
    default: {
        // Same rounding and clamping for one-byte types: 300.7 gives 255.
        const double r = std::isnan(value) ? 0.0 : std::min(255.0, std::max(0.0, std::round(value)));
        base[index] = static_cast<uint8_t>(r);
        break;
    }
    }
}

// Little-endian read whatever the host order: bytes {1, 2} give 1 + 2*256 = 513.
uint16_t read_u16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
} // namespace

Expected<std::unique_ptr<FrameConverter>> FrameConverter::create(const kelzo_stream_info_t &stream,
                                                                 const kelzo_transform_params_t &params, bool to_device,
                                                                 const kelzo_vstream_info_t *vstream)
{
    auto converter = std::make_unique<FrameConverter>();
    converter->to_device = to_device;
    converter->stream = stream;
    converter->device_frame_size = stream.hw_frame_size;
    // The vstream format, if given, otherwise the stream's device format; AUTO parts resolve to it
    // and the user order must equal its order.
    const auto &reference = (nullptr != vstream) ? vstream->format : stream.format;
    converter->user = params.user_buffer_format;
    if (KELZO_FORMAT_TYPE_AUTO == converter->user.type) {
        converter->user.type = reference.type;
    }
    if (KELZO_FORMAT_ORDER_AUTO == converter->user.order) {
        converter->user.order = reference.order;
    }
    // Compares enum values, so after AUTO is resolved any type outside UINT8..FLOAT32, including
    // an AUTO left in the reference, is rejected.
    if ((converter->user.type < KELZO_FORMAT_TYPE_UINT8) || (converter->user.type > KELZO_FORMAT_TYPE_FLOAT32)) {
        return KELZO_INVALID_ARGUMENT;
    }
    if (converter->user.order != reference.order) {
        return KELZO_NOT_SUPPORTED;
    }
    const bool nms = model::is_nms_order(stream.format.order);
    // NMS frames are only unpacked device-to-host; there is no packing path.
    if (nms && to_device) {
        return KELZO_NOT_SUPPORTED;
    }
    // With no transform the host frame is the device frame byte for byte, and convert always
    // copies it, whatever the user format says.
    if (KELZO_STREAM_NO_TRANSFORM == params.transform_mode) {
        converter->copy_only = true;
        converter->host_frame_size = stream.hw_frame_size;
        return converter;
    }
    if (nullptr != vstream) {
        converter->host_frame_size = KelzoRTCommon::get_frame_size(*vstream, converter->user);
    } else {
        kelzo_transform_params_t resolved = params;
        resolved.user_buffer_format = converter->user;
        converter->host_frame_size = KelzoRTCommon::get_frame_size(stream, resolved);
    }
    if (0 == converter->host_frame_size) {
        return KELZO_INVALID_ARGUMENT;
    }
    // Per-element work is skipped only for non-NMS frames of equal type and size: a uint8 user
    // buffer over a same-sized uint8 device frame is a memcpy, but a float32 one over uint8 is
    // not.
    converter->copy_only = !nms && (converter->user.type == stream.format.type) &&
                           (converter->host_frame_size == converter->device_frame_size);
    return converter;
}

kelzo_status FrameConverter::convert(const uint8_t *src, size_t src_size, uint8_t *dst, size_t dst_size) const
{
    // Sizes must match exactly; the direction decides which frame is the source.
    const size_t expected_src = to_device ? host_frame_size : device_frame_size;
    const size_t expected_dst = to_device ? device_frame_size : host_frame_size;
    if ((nullptr == src) || (nullptr == dst) || (src_size != expected_src) || (dst_size != expected_dst)) {
        return KELZO_INVALID_ARGUMENT;
    }
    if (copy_only) {
        std::memcpy(dst, src, dst_size);
    } else if (model::is_nms_order(stream.format.order)) {
        convert_nms(src, dst);
    } else {
        convert_elements(src, dst);
    }
    return KELZO_SUCCESS;
}

void FrameConverter::convert_elements(const uint8_t *src, uint8_t *dst) const
{
    const auto device_type = stream.format.type;
    const auto src_type = to_device ? user.type : device_type;
    const auto dst_type = to_device ? device_type : user.type;
    const size_t src_count = (to_device ? host_frame_size : device_frame_size) / element_size(src_type);
    const size_t dst_count = (to_device ? device_frame_size : host_frame_size) / element_size(dst_type);
    // Quantization applies only between an unflagged float32 user buffer and a non-float32 device
    // type. For example, scale 0.5 and zp 128 map x = 1.0 to q = 1.0 / 0.5 + 128 = 130, and 130
    // back to (130 - 128) * 0.5 = 1.0.
    const bool quantize = (KELZO_FORMAT_TYPE_FLOAT32 == user.type) && (KELZO_FORMAT_TYPE_FLOAT32 != device_type) &&
                          (0 == (user.flags & KELZO_FORMAT_FLAGS_QUANTIZED));
    // A zero scale is treated as 1, so the division above cannot be by zero.
    const double scale = (0.0f == stream.quant_info.qp_scale) ? 1.0 : stream.quant_info.qp_scale;
    const double zp = stream.quant_info.qp_zp;
    // Only elements both frames hold are paired: host 1000 uint8 to device 1024 uint8 converts
    // 1000 elements.
    const size_t count = std::min(src_count, dst_count);
    for (size_t i = 0; i < count; i++) {
        double value = read_element(src_type, src, i);
        if (quantize) {
            value = to_device ? (value / scale + zp) : ((value - zp) * scale);
        }
        write_element(dst_type, dst, i, value);
    }
    const size_t dst_element = element_size(dst_type);
    const size_t dst_total = to_device ? device_frame_size : host_frame_size;
    // The rest of the destination, 24 bytes in that example, is zeroed.
    std::memset(dst + count * dst_element, 0, dst_total - count * dst_element);
}

void FrameConverter::convert_nms(const uint8_t *src, uint8_t *dst) const
{
    const auto &nms = stream.nms_info;
    const bool dequantize =
        (KELZO_FORMAT_TYPE_FLOAT32 == user.type) && (0 == (user.flags & KELZO_FORMAT_FLAGS_QUANTIZED));
    const double scale = (0.0f == stream.quant_info.qp_scale) ? 1.0 : stream.quant_info.qp_scale;
    const double zp = stream.quant_info.qp_zp;
    // Device bytes per class in one chunk, a 2-byte count followed by the box slots: 10 boxes of
    // 10 bytes give 2 + 100 = 102.
    const uint64_t per_class = 2 + uint64_t(nms.max_bboxes_per_class) * nms.bbox_size;
    // A chunk count of zero is read as one chunk.
    const uint32_t chunks = std::max<uint32_t>(1, nms.chunks_per_frame);
    // Boxes kept per class can exceed neither the device slots nor the requested proposal limit.
    const uint32_t room = std::min(nms.max_bboxes_per_class, max_proposals_per_class);
    // Zeroing first leaves every unwritten count, box and padding byte as 0.
    std::memset(dst, 0, host_frame_size);

    // The boxes of one class, gathered over the chunks in order, as (y_min, x_min, y_max, x_max, score).
    auto class_boxes = [&](uint32_t cls) {
        std::vector<std::array<double, BBOX_VALUES>> boxes;
        for (uint32_t chunk = 0; chunk < chunks; chunk++) {
            // Chunks hold all classes in order: with 80 classes and 102 bytes per class, chunk 1
            // class 3 starts at (1*80 + 3)*102 = 8466.
            const uint64_t offset = (uint64_t(chunk) * nms.number_of_classes + cls) * per_class;
            // Stops at a chunk whose count field would lie past the device frame.
            if (offset + 2 > device_frame_size) {
                break;
            }
            // The stored count is clamped so reading never runs into the next class's slot.
            const uint32_t count = std::min<uint32_t>(read_u16(src + offset), nms.max_bboxes_per_class);
            for (uint32_t b = 0; (b < count) && (boxes.size() < room); b++) {
                const uint8_t *box = src + offset + 2 + uint64_t(b) * nms.bbox_size;
                std::array<double, BBOX_VALUES> values{};
                for (size_t v = 0; v < values.size(); v++) {
                    // Only values the box bytes cover are read: a bbox_size of 6 fills the first
                    // three, leaving the score 0.
                    if ((v + 1) * 2 <= nms.bbox_size) {
                        const double q = read_u16(box + v * 2);
                        values[v] = dequantize ? (q - zp) * scale : q;
                    }
                }
                // The default threshold of 0 keeps every box that has a non-negative score.
                if (values[4] >= score_threshold) {
                    boxes.push_back(values);
                }
            }
        }
        return boxes;
    };

    // Byte-mask layout: a uint16 detection count, then detection structs packed back to back, each
    // with an empty mask.
    if (KELZO_FORMAT_ORDER_KELZO_NMS_WITH_BYTE_MASK == user.order) {
        uint16_t total = 0;
        size_t offset = sizeof(uint16_t);
        for (uint32_t cls = 0; cls < nms.number_of_classes; cls++) {
            for (const auto &values : class_boxes(cls)) {
                // Stops once a detection would overrun the host frame or the uint16 count is full;
                // later classes are still scanned but add nothing.
                if ((offset + sizeof(kelzo_detection_with_byte_mask_t) > host_frame_size) || (UINT16_MAX == total)) {
                    break;
                }
                kelzo_detection_with_byte_mask_t detection{};
                detection.box =
                    kelzo_rectangle_t{float(values[0]), float(values[1]), float(values[2]), float(values[3])};
                detection.score = float(values[4]);
                detection.class_id = static_cast<uint16_t>(cls);
                detection.mask_size = 0;
                detection.mask = nullptr;
                std::memcpy(dst + offset, &detection, sizeof(detection));
                offset += sizeof(detection);
                total++;
            }
        }
        // The count is written last, once it is known, into the first two bytes.
        std::memcpy(dst, &total, sizeof(total));
        return;
    }

    // Per class: the box count, then room for max_bboxes_per_class boxes.
    const size_t values_per_class = size_t(nms.max_bboxes_per_class) * BBOX_VALUES + 1;
    for (uint32_t cls = 0; cls < nms.number_of_classes; cls++) {
        const auto boxes = class_boxes(cls);
        const size_t base = cls * values_per_class;
        // A class whose whole slot does not fit in the host frame ends the loop, so that class and
        // all later ones stay zero.
        if ((base + values_per_class) * element_size(user.type) > host_frame_size) {
            break;
        }
        // The count is written as a value of the user type, followed by the kept boxes; unused
        // slots keep their zeros.
        write_element(user.type, dst, base, static_cast<double>(boxes.size()));
        for (size_t b = 0; b < boxes.size(); b++) {
            for (size_t v = 0; v < BBOX_VALUES; v++) {
                write_element(user.type, dst, base + 1 + b * BBOX_VALUES + v, boxes[b][v]);
            }
        }
    }
}

} // namespace sim
} // namespace kelzort
