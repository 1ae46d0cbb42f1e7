/*
 * Computes element widths and the hardware size of NMS frames, and turns device-id strings into
 * fixed-size id records. The NMS frame size saturates at UINT32_MAX instead of wrapping. The
 * vector conversion fails as a whole on the first bad string.
 */
#include "kelzort/kelzort_common.hpp"

#include <cstring>

namespace kelzort {

const uint32_t KelzoRTCommon::BBOX_PARAMS = 5;

uint8_t KelzoRTCommon::get_format_data_bytes(const kelzo_format_t &format)
{
    // AUTO, UINT8 and any unlisted type all fall through to one byte.
    switch (format.type) {
    case KELZO_FORMAT_TYPE_FLOAT32:
        return 4;
    case KELZO_FORMAT_TYPE_UINT16:
        return 2;
    default:
        return 1;
    }
}

uint32_t KelzoRTCommon::get_nms_hw_frame_size(const kelzo_nms_info_t &nms_info)
{
    // Per class and chunk: a 16-bit box count, then the boxes.
    const uint64_t per_class = sizeof(uint16_t) + uint64_t(nms_info.bbox_size) * nms_info.max_bboxes_per_class;
    // A chunk count of zero is read as one chunk, so a record that leaves it unset still gets a
    // size.
    const uint64_t chunks = (0 == nms_info.chunks_per_frame) ? 1 : nms_info.chunks_per_frame;
    const uint64_t classes = nms_info.number_of_classes;
    // Each factor is below 2^34, so two products cannot overflow; check before the last.
    const uint64_t partial = per_class * classes;
    if ((0 != partial) && (chunks > UINT32_MAX / partial + 1)) {
        return UINT32_MAX;
    }
    const uint64_t total = partial * chunks;
    return (total > UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(total);
}

Expected<kelzo_device_id_t> KelzoRTCommon::to_device_id(const std::string &device_id)
{
    kelzo_device_id_t id{};
    // Rejects empty text, text with no room left for the terminating NUL in the zero-filled
    // record, and text with an embedded NUL.
    if (device_id.empty() || (device_id.size() >= sizeof(id.id)) || (std::string::npos != device_id.find('\0'))) {
        return KELZO_INVALID_ARGUMENT;
    }
    std::memcpy(id.id, device_id.data(), device_id.size());
    return id;
}

Expected<std::vector<kelzo_device_id_t>> KelzoRTCommon::to_device_ids_vector(const std::vector<std::string> &device_ids)
{
    // The first string that fails decides the returned status, and no partial vector is returned.
    std::vector<kelzo_device_id_t> result;
    result.reserve(device_ids.size());
    for (const auto &text : device_ids) {
        auto id = to_device_id(text);
        if (!id) {
            return id.status();
        }
        result.push_back(*id);
    }
    return result;
}

} // namespace kelzort
