// Frame-size and naming helpers shared by every client of the runtime.
#ifndef KELZORT_KELZORT_COMMON_HPP
#define KELZORT_KELZORT_COMMON_HPP

#include "kelzort/configure_types.h"
#include "kelzort/device_types.h"
#include "kelzort/expected.hpp"
#include "kelzort/export.h"
#include "kelzort/format_types.h"
#include "kelzort/info_types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelzort {

class KELZORT_API KelzoRTCommon final {
public:
    KelzoRTCommon() = delete;

    // Values per bounding box in an NMS output.
    static const uint32_t BBOX_PARAMS;

    // Size in bytes of one element of the format's type (1 for AUTO).
    static uint8_t get_format_data_bytes(const kelzo_format_t &format);
    // Bytes of one NMS frame as the device writes it; saturates at UINT32_MAX.
    static uint32_t get_nms_hw_frame_size(const kelzo_nms_info_t &nms_info);
    // Bytes of one NMS frame on the host. KELZO_NMS: per class a count then max_bboxes_per_class boxes of
    // BBOX_PARAMS values, each value one element of the format's type. KELZO_NMS_WITH_BYTE_MASK: a 16-bit
    // detection count, room for every box as a detection record, and max_accumulated_mask_size mask bytes.
    static uint32_t get_nms_host_frame_size(const kelzo_nms_shape_t &nms_shape, const kelzo_format_t &format);
    // Bytes of one host frame of a virtual stream in the given user format (AUTO parts take the stream's own).
    static uint32_t get_frame_size(const kelzo_vstream_info_t &vstream_info, kelzo_format_t user_format);
    // Bytes of one host frame of a raw stream for the transform parameters (the device frame with NO_TRANSFORM).
    static uint32_t get_frame_size(const kelzo_stream_info_t &stream_info, kelzo_transform_params_t transform_params);

    // Texts naming formats and architectures ("UINT8", "NHWC", "KELZO4"...); "UNKNOWN" for other numbers.
    static std::string get_format_type_str(const kelzo_format_type_t &type);
    static std::string get_format_order_str(const kelzo_format_order_t &order);
    static std::string get_device_arch_str(const kelzo_device_architecture_e &arch);

    // A device id record from its text; an empty text or one longer than 31 bytes is refused (status 2).
    static Expected<kelzo_device_id_t> to_device_id(const std::string &device_id);
    static Expected<std::vector<kelzo_device_id_t>> to_device_ids_vector(const std::vector<std::string> &device_ids);
};

} // namespace kelzort

#endif
