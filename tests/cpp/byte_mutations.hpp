// Random damage for the fuzz tests of readers of binary input.
#ifndef KELZORT_TESTS_BYTE_MUTATIONS_HPP
#define KELZORT_TESTS_BYTE_MUTATIONS_HPP

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

namespace fuzz {

inline size_t pick(std::mt19937 &rng, size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }

// One change at `at` (below the size): a bit flip, a cut, inserted bytes, a boundary number in 2 or 4
// little-endian bytes, or a random byte.
inline void damage(std::vector<uint8_t> &bytes, size_t at, std::mt19937 &rng)
{
    static const uint32_t interesting[] = {
        0,    1,     2,      3,      4,       5,          6,          23,          24,          0x7F,       0x80,
        0xFF, 0x100, 0x7FFF, 0xFFFF, 0x10000, 0x7FFF0000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFF8u, 0xFFFFFFFFu};
    auto put = [&bytes, at](uint32_t value, size_t width) {
        for (size_t i = 0; (i < width) && (at + i < bytes.size()); i++) {
            bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
        }
    };
    switch (pick(rng, 6)) {
    case 0:
        bytes[at] ^= static_cast<uint8_t>(1u << pick(rng, 8));
        break;
    case 1:
        bytes.resize(at);
        break;
    case 2:
        for (size_t n = 1 + pick(rng, 8); n > 0; n--) {
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(pick(rng, 256)));
        }
        break;
    case 3:
        put(interesting[pick(rng, std::size(interesting))], 2);
        break;
    case 4:
        put(interesting[pick(rng, std::size(interesting))], 4);
        break;
    default:
        bytes[at] = static_cast<uint8_t>(pick(rng, 256));
        break;
    }
}

} // namespace fuzz

#endif
