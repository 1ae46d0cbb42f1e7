#include "utf8_text.hpp"

namespace kelzort {
namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0 when its bytes are none.
size_t utf8_sequence_length(const std::string &text, size_t at)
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
        low = (0xE0 == lead) ? 0xA0 : 0x80;
        high = (0xED == lead) ? 0x9F : 0xBF;
    } else if ((lead >= 0xF0) && (lead <= 0xF4)) {
        length = 4;
        low = (0xF0 == lead) ? 0x90 : 0x80;
        high = (0xF4 == lead) ? 0x8F : 0xBF;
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

// Whether XML forbids the well-formed sequence of `length` bytes at `at`.
bool forbidden_in_xml(const std::string &text, size_t at, size_t length)
{
    if (1 == length) {
        const char c = text[at];
        return (static_cast<unsigned char>(c) < 0x20) && ('\t' != c) && ('\n' != c) && ('\r' != c);
    }
    // U+FFFE and U+FFFF: EF BF BE and EF BF BF.
    return (3 == length) && (0 == text.compare(at, 2, "\xEF\xBF")) &&
           (static_cast<unsigned char>(text[at + 2]) >= 0xBE);
}

} // namespace

std::string valid_utf8(const std::string &text, Utf8Rules rules)
{
    static const char REPLACEMENT[] = "\xEF\xBF\xBD";
    std::string valid;
    valid.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8_sequence_length(text, at);
        if (0 == length) {
            valid += REPLACEMENT;
            ++at;
            continue;
        }
        if ((Utf8Rules::XML == rules) && forbidden_in_xml(text, at, length)) {
            valid += REPLACEMENT;
        } else {
            valid.append(text, at, length);
        }
        at += length;
    }
    return valid;
}

} // namespace kelzort
