// Frame-size and naming helpers shared by every client of the runtime.
#ifndef KELZORT_KELZORT_COMMON_HPP
#define KELZORT_KELZORT_COMMON_HPP

#include "kelzort/expected.hpp"
#include "kelzort/types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelzort {

class KelzoRTCommon final {
public:
    KelzoRTCommon() = delete;

    // Values per bounding box in an NMS output.
    static const uint32_t BBOX_PARAMS;

    // Size in bytes of one element of the format's type (1 for AUTO).
    static uint8_t get_format_data_bytes(const kelzo_format_t &format);
    // Bytes of one NMS frame as the device writes it; saturates at UINT32_MAX.
    static uint32_t get_nms_hw_frame_size(const kelzo_nms_info_t &nms_info);

    // A device id record from its text; an empty text or one longer than 31 bytes is refused (status 2).
    static Expected<kelzo_device_id_t> to_device_id(const std::string &device_id);
    static Expected<std::vector<kelzo_device_id_t>> to_device_ids_vector(const std::vector<std::string> &device_ids);
};

} // namespace kelzort

#endif
