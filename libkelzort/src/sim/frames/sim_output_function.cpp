/*
 * Computes the simulated core's output bytes. Input frames are hashed word by word into four
 * lanes, and the hashes are folded into one checksum per network. That checksum, together with the
 * frame index and the output's position, seeds a 256-byte pattern that fills each output frame.
 * The SSE2 and scalar paths of frame_hash give the same value. NMS outputs get their box counts
 * clamped after filling, so the bytes still parse as NMS data.
 */
#include "sim/frames/sim_output_function.hpp"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kelzort {
namespace sim {

namespace {
constexpr uint64_t GOLDEN = 0x9E3779B97F4A7C15ull;
constexpr size_t LANES = 4;
constexpr size_t PATTERN_BYTES = 256;
constexpr size_t PATTERN_WORDS = PATTERN_BYTES / 8;

// Reads 8 bytes at any alignment; the swap on big-endian hosts makes every hash the same on every
// host.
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
    // Each class region is a 2-byte little-endian box count followed by room for its boxes; e.g.
    // 10 boxes of 20 bytes give 202 bytes per class.
    const uint64_t per_class = 2 + uint64_t(nms.max_bboxes_per_class) * nms.bbox_size;
    const uint64_t classes = uint64_t(nms.number_of_classes) * nms.chunks_per_frame;
    // Stops at the first class whose count field would pass the frame's end, so a short frame
    // keeps its later bytes as filled.
    for (uint64_t k = 0; k < classes; k++) {
        const uint64_t offset = k * per_class;
        if (offset + 2 > size) {
            break;
        }
        const uint32_t raw = frame[offset] | (uint32_t(frame[offset + 1]) << 8);
        // Maps the random count into 0..max_bboxes_per_class; with a maximum of 10, a raw 500
        // becomes 500 % 11 = 5.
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

namespace {
// Word j of a frame goes into lane j % 4: the lane adds lo32(v) * hi32(v) + w, where v = w + (j + 1) * GOLDEN, so
// the same word in another place counts differently.
inline void hash_word(uint64_t &lane, uint64_t word, uint64_t index)
{
    const uint64_t v = word + (index + 1) * GOLDEN;
    lane += static_cast<uint64_t>(static_cast<uint32_t>(v)) * (v >> 32) + word;
}
} // namespace

uint64_t frame_hash(const uint8_t *data, size_t size)
{
    // An empty frame hashes only these starting values and its size of 0.
    uint64_t lane[LANES] = {GOLDEN, GOLDEN * 2, GOLDEN * 3, GOLDEN * 4};
    const size_t words = size / 8;
    size_t w = 0;
#ifdef __SSE2__
    // The same steps two lanes at a time: 32-bit multiplies giving 64-bit products are what SSE2 has.
    __m128i lanes01 = _mm_set_epi64x(static_cast<int64_t>(lane[1]), static_cast<int64_t>(lane[0]));
    __m128i lanes23 = _mm_set_epi64x(static_cast<int64_t>(lane[3]), static_cast<int64_t>(lane[2]));
    // The salts hold (j + 1) * GOLDEN for the four words j of the current group; step advances
    // them by four words per pass.
    __m128i salt01 = _mm_set_epi64x(static_cast<int64_t>(GOLDEN * 2), static_cast<int64_t>(GOLDEN));
    __m128i salt23 = _mm_set_epi64x(static_cast<int64_t>(GOLDEN * 4), static_cast<int64_t>(GOLDEN * 3));
    const __m128i step = _mm_set1_epi64x(static_cast<int64_t>(GOLDEN * LANES));
    // Only whole groups of four words go through here; the remaining words and the padded tail are
    // left to the scalar loop, which resumes at w.
    for (; w + LANES <= words; w += LANES) {
        const __m128i d01 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 8 * w));
        const __m128i d23 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 8 * w + 16));
        const __m128i v01 = _mm_add_epi64(d01, salt01);
        const __m128i v23 = _mm_add_epi64(d23, salt23);
        // _mm_mul_epu32 multiplies the low 32 bits of each 64-bit half, so this is lo32(v) *
        // hi32(v) + w, exactly as in hash_word.
        lanes01 = _mm_add_epi64(lanes01, _mm_add_epi64(_mm_mul_epu32(v01, _mm_srli_epi64(v01, 32)), d01));
        lanes23 = _mm_add_epi64(lanes23, _mm_add_epi64(_mm_mul_epu32(v23, _mm_srli_epi64(v23, 32)), d23));
        salt01 = _mm_add_epi64(salt01, step);
        salt23 = _mm_add_epi64(salt23, step);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lane), lanes01);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lane + 2), lanes23);
#endif
    for (; w < words; w++) {
        hash_word(lane[w % LANES], load_le64(data + 8 * w), w);
    }
    // A partial last word is zero-padded and hashed as word `words`; e.g. 13 bytes give word 0 in
    // lane 0 and the 5-byte tail as word 1 in lane 1.
    if (0 != size % 8) {
        uint8_t tail[8] = {};
        std::memcpy(tail, data + 8 * words, size % 8);
        hash_word(lane[words % LANES], load_le64(tail), words);
    }
    // The size goes into the mix, so frames that differ only by trailing zero bytes hash
    // differently.
    return mix64(mix64(mix64(mix64(lane[0] ^ size) ^ lane[1]) ^ lane[2]) ^ lane[3]);
}

// With no frames the result is INPUT_CHECKSUM_SEED; frames are folded in vector order, which must
// match the network's input order.
uint64_t input_checksum(const std::vector<std::vector<uint8_t>> &input_frames)
{
    uint64_t checksum = INPUT_CHECKSUM_SEED;
    for (const auto &frame : input_frames) {
        checksum = fold_input(checksum, frame_hash(frame.data(), frame.size()));
    }
    return checksum;
}

void fill_output_frame(uint64_t frame_index, uint64_t checksum, uint32_t output_index, const model::Stream &output,
                       uint8_t *frame)
{
    // mix64(0) is 0, so the + 1 keeps the inner term nonzero for frame 0 of output 0.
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
    const size_t done = block * PATTERN_BYTES;
    // A partial last block is built in a scratch buffer, and only size - done bytes are copied, so
    // nothing is written past frame_size; e.g. 600 bytes give blocks 0 and 1, then 88 bytes of
    // block 2.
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
