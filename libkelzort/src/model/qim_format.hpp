// Byte-level constants and helpers of the ".qim" container, shared by the reader and the writer.
#ifndef KELZORT_SIM_QIM_FORMAT_HPP
#define KELZORT_SIM_QIM_FORMAT_HPP

#include <cstddef>
#include <cstdint>

namespace kelzort {
namespace sim {

constexpr uint8_t QIM_MAGIC[4] = {'K', 'Q', 'I', 'M'};
constexpr uint32_t QIM_FORMAT_VERSION = 1;
// magic (4) + format version (u32) + body length (u64) + CRC32 of the body (u32)
constexpr size_t QIM_HEADER_SIZE = 20;

// CRC-32 (IEEE 802.3, reflected, initial and final value 0xFFFFFFFF).
uint32_t crc32(const uint8_t *data, size_t size);

} // namespace sim
} // namespace kelzort

#endif
