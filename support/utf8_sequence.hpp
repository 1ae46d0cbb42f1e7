// Strict UTF-8, for the texts that end up in files whose readers take nothing else (JSON documents, DOT files).
#ifndef KELZORT_SUPPORT_UTF8_SEQUENCE_HPP
#define KELZORT_SUPPORT_UTF8_SEQUENCE_HPP

#include <cstddef>
#include <string>

namespace kelzort {
namespace support {

// The length of the well-formed UTF-8 sequence at `at`, or 0 when its bytes are none (a stray continuation byte,
// an overlong form, a surrogate, a code point beyond U+10FFFF, a cut sequence).
inline size_t utf8_sequence_length(const std::string &text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return 1;
    }
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if ((lead >= 0xC2) && (lead <= 0xDF)) {
        length = 2;
    } else if ((lead >= 0xE0) && (lead <= 0xEF)) {
        length = 3;
        low = (0xE0 == lead) ? 0xA0 : 0x80;  // no overlong forms
        high = (0xED == lead) ? 0x9F : 0xBF; // no surrogates
    } else if ((lead >= 0xF0) && (lead <= 0xF4)) {
        length = 4;
        low = (0xF0 == lead) ? 0x90 : 0x80;  // no overlong forms
        high = (0xF4 == lead) ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if ((at + length > text.size()) || (byte(at + 1) < low) || (byte(at + 1) > high)) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

inline bool is_valid_utf8(const std::string &text)
{
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8_sequence_length(text, at);
        if (0 == length) {
            return false;
        }
        at += length;
    }
    return true;
}

} // namespace support
} // namespace kelzort

#endif
