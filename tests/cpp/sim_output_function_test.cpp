// The documented output function, recomputed byte by byte here, against the runtime's word-wise version.
#include "sim/frames/sim_output_function.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace kelzort;

namespace {

// Scrambles a 64-bit value with three xor-shift-by-33 steps around two multiplications; the
// reference runs it over every intermediate value, so each input bit spreads across the whole
// result.
uint64_t mix(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

const uint64_t G = 0x9E3779B97F4A7C15ull;

// Word w of the frame: its bytes 8w to 8w+7, little-endian, zero beyond the end.
uint64_t word(const std::vector<uint8_t> &frame, size_t w)
{
    uint64_t value = 0;
    for (size_t b = 0; b < 8; b++) {
        const size_t i = 8 * w + b;
        value |= uint64_t((i < frame.size()) ? frame[i] : 0) << (8 * b);
    }
    return value;
}

// Deals the frame's words round robin into four lanes, each word adding the product of the 32-bit
// halves of the word plus (w+1)*G, and then the word itself; folding frame.size() in at the end
// keeps an 8-byte zero frame apart from a 7-byte one, since both read as one zero word. A 9-byte
// frame has (9+7)/8 = 2 words, the second holding byte 8 and seven zeros.
uint64_t reference_frame_hash(const std::vector<uint8_t> &frame)
{
    uint64_t lane[4] = {G, 2 * G, 3 * G, 4 * G};
    for (size_t w = 0; w < (frame.size() + 7) / 8; w++) {
        const uint64_t v = word(frame, w) + (w + 1) * G;
        lane[w % 4] += (v & 0xFFFFFFFFu) * (v >> 32) + word(frame, w);
    }
    return mix(mix(mix(mix(lane[0] ^ frame.size()) ^ lane[1]) ^ lane[2]) ^ lane[3]);
}

// Chains the frame hashes in input order, so swapping inputs changes c, then seeds s from n and k;
// byte i is byte i%8 of the pattern for (i%256)/8, xored with the salt of its 256-byte block. For
// i = 300: pattern mix(s + 5), since 44/8 = 5; salt 1*G; byte 4.
std::vector<uint8_t> reference_output(uint64_t n, const std::vector<std::vector<uint8_t>> &inputs, uint32_t k,
                                      size_t size)
{
    uint64_t c = 0xCBF29CE484222325ull;
    for (const auto &frame : inputs) {
        c = mix(c ^ reference_frame_hash(frame));
    }
    const uint64_t s = mix(c ^ mix(n * G + k + 1));
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; i++) {
        const uint64_t pattern = mix(s + (i % 256) / 8);
        const uint64_t salt = (i / 256) * G;
        out[i] = uint8_t(((pattern ^ salt) >> (8 * (i % 8))) & 0xFF);
    }
    return out;
}

// Only frame_size is set, because expected_output is checked here for its length and bytes alone.
model::Stream output_stream(uint32_t size)
{
    model::Stream stream;
    stream.frame_size = size;
    return stream;
}

TEST(OutputFunctionTest, WordWiseFillAndChecksumMatchTheDocumentedFunction)
{
    // Sizes around the word, lane and 256-byte block edges.
    for (uint32_t size : {1u, 7u, 8u, 9u, 31u, 32u, 33u, 255u, 256u, 257u, 1000u, 65536u + 3u}) {
        SCOPED_TRACE(size);
        // The second input, about half the size and all zeros, gives frames of differing lengths,
        // so that the size folded into each hash counts.
        std::vector<std::vector<uint8_t>> inputs{std::vector<uint8_t>(size), std::vector<uint8_t>(size / 2 + 1)};
        for (size_t i = 0; i < inputs[0].size(); i++) {
            inputs[0][i] = uint8_t(i * 7 + 3);
        }
        const auto checksum = sim::input_checksum(inputs);
        // 0x100000001 also exercises the upper 32 bits of n.
        for (uint64_t n : {0ull, 1ull, 0x100000001ull}) {
            for (uint32_t k : {0u, 2u}) {
                EXPECT_EQ(reference_output(n, inputs, k, size),
                          sim::expected_output(n, checksum, k, output_stream(size)));
            }
        }
    }
}

TEST(OutputFunctionTest, AnyChangedInputByteOrInputOrderChangesTheChecksum)
{
    std::vector<std::vector<uint8_t>> inputs{std::vector<uint8_t>(1024, 5), std::vector<uint8_t>(1024, 9)};
    const auto base = sim::input_checksum(inputs);
    for (size_t at : {0u, 7u, 8u, 500u, 1023u}) {
        auto changed = inputs;
        changed[0][at] ^= 1;
        EXPECT_NE(base, sim::input_checksum(changed)) << at;
    }
    EXPECT_NE(base, sim::input_checksum({inputs[1], inputs[0]}));
    // The same words in other places, and trailing zeros past a frame's end, make other frames.
    std::vector<uint8_t> words(64);
    words[0] = 1;
    auto moved = words;
    std::swap(moved[0], moved[32]);
    EXPECT_NE(sim::input_checksum({words}), sim::input_checksum({moved}));
    EXPECT_NE(sim::input_checksum({std::vector<uint8_t>(8)}), sim::input_checksum({std::vector<uint8_t>(7)}));
}

} // namespace
