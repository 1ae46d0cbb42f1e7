// Converts single frames between a user format and a raw stream's device format.
//
// Element i of the host frame pairs with element i of the device frame; when the two hold different numbers of
// elements (a device layout with padding), the extra destination elements are zero. A float32 user buffer that
// is not marked quantized is quantized on the way in (q = x / scale + zp) and dequantized on the way out
// (x = (q - zp) * scale); every other pairing copies the values, rounded and clamped to the destination type.
// NMS device frames become the host NMS layouts (KelzoRTCommon::get_nms_host_frame_size).
#ifndef KELZORT_SIM_FRAME_CONVERTER_HPP
#define KELZORT_SIM_FRAME_CONVERTER_HPP

#include "kelzort/buffer.hpp"
#include "kelzort/expected.hpp"
#include "kelzort/types.h"

#include <cstdint>
#include <memory>

namespace kelzort {
namespace sim {

struct FrameConverter {
    bool to_device = true;
    bool copy_only = false;
    kelzo_stream_info_t stream{};
    kelzo_format_t user{}; // resolved: no AUTO parts
    size_t host_frame_size = 0;
    size_t device_frame_size = 0;
    // NMS outputs
    float score_threshold = 0.0f;
    uint32_t max_proposals_per_class = UINT32_MAX;

    // `vstream` (may be null) gives the host shape and the format that AUTO resolves to; without it the stream's
    // own shape and device format are used. An order other than AUTO or the reference order gives 60.
    static Expected<std::unique_ptr<FrameConverter>> create(const kelzo_stream_info_t &stream,
                                                            const kelzo_transform_params_t &params, bool to_device,
                                                            const kelzo_vstream_info_t *vstream = nullptr);

    // src holds one source frame and dst one destination frame (else 2).
    kelzo_status convert(const uint8_t *src, size_t src_size, uint8_t *dst, size_t dst_size) const;

private:
    void convert_elements(const uint8_t *src, uint8_t *dst) const;
    void convert_nms(const uint8_t *src, uint8_t *dst) const;
};

} // namespace sim
} // namespace kelzort

#endif
