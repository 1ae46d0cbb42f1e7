/*
 * Formats a byte array as hexadecimal text in a chosen case, with a separator between bytes.
 */
#include "common/hex_string.hpp"

std::string bytes_to_hex_string(const uint8_t *bytes, size_t length, bool uppercase, const std::string &separator)
{
    static const char LOWER[] = "0123456789abcdef";
    static const char UPPER[] = "0123456789ABCDEF";
    const char *digits = uppercase ? UPPER : LOWER;

    std::string text;
    if ((nullptr == bytes) || (0 == length)) {
        return text;
    }
    text.reserve(length * (2 + separator.size()));
    for (size_t i = 0; i < length; i++) {
        // High nibble first, then low: {0xAB, 0x01} with separator ":" gives "ab:01".
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
        if (i + 1 < length) {
            text += separator;
        }
    }
    return text;
}
