#include "sim_output_function.hpp"

namespace kelzort {
namespace sim {

namespace {
uint32_t mix(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}
} // namespace

uint32_t input_checksum_update(uint32_t checksum, const uint8_t *data, size_t size)
{
    for (size_t i = 0; i < size; i++) {
        checksum = (checksum ^ data[i]) * 16777619u;
    }
    return checksum;
}

uint32_t input_checksum(const std::vector<std::vector<uint8_t>> &input_frames)
{
    uint32_t checksum = INPUT_CHECKSUM_SEED;
    for (const auto &frame : input_frames) {
        checksum = input_checksum_update(checksum, frame.data(), frame.size());
    }
    return checksum;
}

void fill_output_frame(uint64_t frame_index, uint32_t checksum, uint32_t output_index, const model::Stream &output,
                       uint8_t *frame)
{
    const uint32_t seed = mix(checksum ^ mix(static_cast<uint32_t>(frame_index) * 0x9E3779B1u ^
                                             static_cast<uint32_t>(frame_index >> 32)) ^
                              ((output_index + 1) * 0x27D4EB2Fu));
    const uint32_t size = output.frame_size;
    for (uint32_t i = 0; i < size; i++) {
        frame[i] = static_cast<uint8_t>((seed >> ((i & 3) * 8)) ^ (i * 0x3B) ^ ((i >> 8) * 0x11));
    }
    if (!output.nms) {
        return;
    }
    // NMS frames carry a box count per class and chunk: keep it within the class's room.
    const auto &nms = *output.nms;
    const uint64_t per_class = 2 + uint64_t(nms.max_bboxes_per_class) * nms.bbox_size;
    const uint64_t classes = uint64_t(nms.number_of_classes) * nms.chunks_per_frame;
    for (uint64_t k = 0; k < classes; k++) {
        const uint64_t offset = k * per_class;
        if (offset + 2 > size) {
            break;
        }
        const uint32_t raw = frame[offset] | (uint32_t(frame[offset + 1]) << 8);
        const uint32_t count = raw % (nms.max_bboxes_per_class + 1);
        frame[offset] = static_cast<uint8_t>(count & 0xFF);
        frame[offset + 1] = static_cast<uint8_t>(count >> 8);
    }
}

std::vector<uint8_t> expected_output(uint64_t frame_index, uint32_t checksum, uint32_t output_index,
                                     const model::Stream &output)
{
    std::vector<uint8_t> frame(output.frame_size);
    fill_output_frame(frame_index, checksum, output_index, output, frame.data());
    return frame;
}

} // namespace sim
} // namespace kelzort
