/*
 * Builds each simulated output frame from a seed mixed from the input checksum, the network's
 * frame index and the output's position, so equal inputs and counts give equal bytes.
 * fill_output_frame expands that seed into a 256-byte pattern, salts each block by its index, then
 * clamps any NMS box counts. expected_output returns the same bytes in a new vector. frame_hash
 * folds any bytes into 64 bits the same way on either host byte order.
 */
#include "sim_output_function.hpp"

#include <cstring>

namespace kelzort {
namespace sim {

namespace {
constexpr uint64_t GOLDEN = 0x9E3779B97F4A7C15ull;
constexpr size_t LANES = 4;
constexpr size_t PATTERN_BYTES = 256;
constexpr size_t PATTERN_WORDS = PATTERN_BYTES / 8;

// The memcpy reads unaligned bytes, and the swap on big-endian hosts makes every word
// little-endian, so hashes and patterns match across hosts.
inline uint64_t load_le64(const uint8_t *data)
{
    uint64_t word;
    std::memcpy(&word, data, sizeof(word));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

inline void store_le64(uint8_t *data, uint64_t word)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    std::memcpy(data, &word, sizeof(word));
}

// Keeps each NMS box count within its class's room, so the frame stays a valid NMS frame.
void bound_nms_counts(const model::NmsDescription &nms, size_t size, uint8_t *frame)
{
    // Each class is a 2-byte little-endian count followed by room for max_bboxes_per_class boxes
    // of bbox_size bytes.
    const uint64_t per_class = 2 + uint64_t(nms.max_bboxes_per_class) * nms.bbox_size;
    const uint64_t classes = uint64_t(nms.number_of_classes) * nms.chunks_per_frame;
    for (uint64_t k = 0; k < classes; k++) {
        const uint64_t offset = k * per_class;
        // Stops at the first count field that would run past the frame, so a short frame is never
        // written out of bounds.
        if (offset + 2 > size) {
            break;
        }
        const uint32_t raw = frame[offset] | (uint32_t(frame[offset + 1]) << 8);
        // Folds any raw value into 0..max. For example, with a maximum of 20, a raw value of 309
        // becomes 309 % 21 = 15.
        const uint32_t count = raw % (nms.max_bboxes_per_class + 1);
        frame[offset] = static_cast<uint8_t>(count & 0xFF);
        frame[offset + 1] = static_cast<uint8_t>(count >> 8);
    }
}
} // namespace

uint64_t mix64(uint64_t value)
{
    value ^= value >> 33;
    value *= 0xFF51AFD7ED558CCDull;
    value ^= value >> 33;
    value *= 0xC4CEB9FE1A85EC53ull;
    value ^= value >> 33;
    return value;
}

uint64_t frame_hash(const uint8_t *data, size_t size)
{
    // Four independent multiply chains keep the multiplier busy instead of waiting on one chain.
    uint64_t lane[LANES] = {GOLDEN, GOLDEN * 2, GOLDEN * 3, GOLDEN * 4};
    const size_t words = size / 8;
    size_t w = 0;
    // Whole groups of four words go one to each lane. Leftover words go to lane w % 4, and a
    // partial word is zero-padded into the next lane. For example, size 21 has two words, in lanes
    // 0 and 1, and a 5-byte tail in lane 2.
    for (; w + LANES <= words; w += LANES) {
        for (size_t l = 0; l < LANES; l++) {
            lane[l] = (lane[l] ^ load_le64(data + 8 * (w + l))) * GOLDEN;
        }
    }
    for (; w < words; w++) {
        lane[w % LANES] = (lane[w % LANES] ^ load_le64(data + 8 * w)) * GOLDEN;
    }
    if (0 != size % 8) {
        uint8_t tail[8] = {};
        std::memcpy(tail, data + 8 * words, size % 8);
        lane[words % LANES] = (lane[words % LANES] ^ load_le64(tail)) * GOLDEN;
    }
    // Mixing in the size keeps a zero-padded tail distinct from real zero bytes.
    return mix64(mix64(mix64(mix64(lane[0] ^ size) ^ lane[1]) ^ lane[2]) ^ lane[3]);
}

uint64_t input_checksum(const std::vector<std::vector<uint8_t>> &input_frames)
{
    // An empty list returns the seed unchanged. Frames are folded in vector order, so reordering
    // inputs changes the result.
    uint64_t checksum = INPUT_CHECKSUM_SEED;
    for (const auto &frame : input_frames) {
        checksum = input_checksum_update(checksum, frame.data(), frame.size());
    }
    return checksum;
}

void fill_output_frame(uint64_t frame_index, uint64_t checksum, uint32_t output_index, const model::Stream &output,
                       uint8_t *frame)
{
    // The +1 keeps the inner value nonzero for frame 0, output 0. mix64 maps 0 to 0, so without it
    // that seed would depend on the checksum alone.
    const uint64_t seed = mix64(checksum ^ mix64(frame_index * GOLDEN + output_index + 1));
    uint64_t pattern[PATTERN_WORDS];
    for (size_t m = 0; m < PATTERN_WORDS; m++) {
        pattern[m] = mix64(seed + m);
    }
    // Every 256-byte block is the pattern XOR a word of its own, so no two blocks of a frame repeat.
    const size_t size = output.frame_size;
    size_t block = 0;
    for (; (block + 1) * PATTERN_BYTES <= size; block++) {
        const uint64_t salt = block * GOLDEN;
        uint8_t *out = frame + block * PATTERN_BYTES;
        for (size_t m = 0; m < PATTERN_WORDS; m++) {
            store_le64(out + 8 * m, pattern[m] ^ salt);
        }
    }
    // A frame that does not end on a block boundary takes a cut copy of the next salted block. For
    // example, 600 bytes gives two full blocks and then the first 88 bytes of block 2.
    const size_t done = block * PATTERN_BYTES;
    if (done < size) {
        uint8_t last[PATTERN_BYTES];
        const uint64_t salt = block * GOLDEN;
        for (size_t m = 0; m < PATTERN_WORDS; m++) {
            store_le64(last + 8 * m, pattern[m] ^ salt);
        }
        std::memcpy(frame + done, last, size - done);
    }
    if (output.nms) {
        bound_nms_counts(*output.nms, size, frame);
    }
}

std::vector<uint8_t> expected_output(uint64_t frame_index, uint64_t checksum, uint32_t output_index,
                                     const model::Stream &output)
{
    std::vector<uint8_t> frame(output.frame_size);
    fill_output_frame(frame_index, checksum, output_index, output, frame.data());
    return frame;
}

} // namespace sim
} // namespace kelzort
