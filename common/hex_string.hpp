// Hexadecimal text of bytes.
#ifndef KELZORT_COMMON_HEX_STRING_HPP
#define KELZORT_COMMON_HEX_STRING_HPP

#include <cstddef>
#include <cstdint>
#include <string>

// Two digits per byte, the separator between bytes (not after the last).
std::string bytes_to_hex_string(const uint8_t *bytes, size_t length, bool uppercase, const std::string &separator);

#endif
