// What the simulated core computes: every output frame is a fixed function of the network's input frames and
// of how many frames the network has processed before, so a test can recompute it.
#ifndef KELZORT_SIM_OUTPUT_FUNCTION_HPP
#define KELZORT_SIM_OUTPUT_FUNCTION_HPP

#include "kelzort/model_description.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelzort {
namespace sim {

// FNV-1a (32-bit) over the bytes of the network's input frames, taken in the network's input order.
uint32_t input_checksum(const std::vector<std::vector<uint8_t>> &input_frames);
uint32_t input_checksum_update(uint32_t checksum, const uint8_t *data, size_t size);
constexpr uint32_t INPUT_CHECKSUM_SEED = 2166136261u;

// Fills one output frame (output.frame_size bytes) for the network's frame `frame_index` (0 for its first frame
// since configuration), the input checksum and the output's position among the network's outputs.
void fill_output_frame(uint64_t frame_index, uint32_t checksum, uint32_t output_index, const model::Stream &output,
                       uint8_t *frame);
std::vector<uint8_t> expected_output(uint64_t frame_index, uint32_t checksum, uint32_t output_index,
                                     const model::Stream &output);

} // namespace sim
} // namespace kelzort

#endif
