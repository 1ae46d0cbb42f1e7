// Byte-level helpers shared by the model-file tests.
#ifndef KELZORT_TESTS_QIM_TEST_HELPERS_HPP
#define KELZORT_TESTS_QIM_TEST_HELPERS_HPP

#include "model/qim_format.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qim_test {

// The four example models that every example loop walks. The function-local static builds the list
// once.
inline const std::vector<std::string> &example_names()
{
    static const std::vector<std::string> names = {"single_network", "two_networks", "two_groups", "nms_output"};
    return names;
}

// Points into the source tree's examples folder, with the suffix choosing .qim or .json.
inline std::string example_path(const std::string &name, const std::string &suffix)
{
    return std::string(KELZORT_SOURCE_DIR) + "/examples/" + name + suffix;
}

// Reads the whole file. A missing file gives an empty vector, which callers assert against.
inline std::vector<uint8_t> read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the n low bytes of value little-endian at offset. Nothing checks bounds, so offset + n
// must lie within out.
inline void put_le(std::vector<uint8_t> &out, size_t offset, uint64_t value, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// A whole file around the given body, with a correct length and checksum.
inline std::vector<uint8_t> with_body(const std::vector<uint8_t> &body, uint32_t version = 1)
{
    // Header layout: magic at 0, version at 4, 8-byte body length at 8 and CRC-32 of the body at
    // 16; the rest stays zero.
    std::vector<uint8_t> file(kelzort::sim::QIM_HEADER_SIZE);
    for (size_t i = 0; i < 4; i++) {
        file[i] = kelzort::sim::QIM_MAGIC[i];
    }
    put_le(file, 4, version, 4);
    put_le(file, 8, body.size(), 8);
    put_le(file, 16, kelzort::sim::crc32(body.data(), body.size()), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Everything after the header. The file must be at least QIM_HEADER_SIZE long.
inline std::vector<uint8_t> body_of(const std::vector<uint8_t> &file)
{
    return std::vector<uint8_t>(file.begin() + kelzort::sim::QIM_HEADER_SIZE, file.end());
}

} // namespace qim_test

#endif
