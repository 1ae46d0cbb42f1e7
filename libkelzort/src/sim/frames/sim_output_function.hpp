// What the simulated core computes: every output frame is a fixed function of the network's input frames and
// of how many frames the network has processed before, so a test can recompute it. Both the input checksum and
// the fill work on 64-bit words, so that the simulator moves data at memory speed.
#ifndef KELZORT_SIM_OUTPUT_FUNCTION_HPP
#define KELZORT_SIM_OUTPUT_FUNCTION_HPP

#include "kelzort/model_description.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelzort {
namespace sim {

constexpr uint64_t INPUT_CHECKSUM_SEED = 0xCBF29CE484222325ull;

// The 64-bit finaliser that every step of the function mixes with.
uint64_t mix64(uint64_t value);

// Hash of one frame: its little-endian 64-bit words (the last one padded with zeros) summed into four lanes.
uint64_t frame_hash(const uint8_t *data, size_t size);
// Folds one input frame's hash into the network's checksum; inputs are folded in the network's input order.
inline uint64_t fold_input(uint64_t checksum, uint64_t hash) { return mix64(checksum ^ hash); }
uint64_t input_checksum(const std::vector<std::vector<uint8_t>> &input_frames);

// Fills one output frame (output.frame_size bytes) for the network's frame `frame_index` (0 for its first frame
// since configuration), the input checksum and the output's position among the network's outputs.
void fill_output_frame(uint64_t frame_index, uint64_t checksum, uint32_t output_index, const model::Stream &output,
                       uint8_t *frame);
std::vector<uint8_t> expected_output(uint64_t frame_index, uint64_t checksum, uint32_t output_index,
                                     const model::Stream &output);

} // namespace sim
} // namespace kelzort

#endif
