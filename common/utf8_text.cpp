#include "utf8_text.hpp"

#include "support/utf8_sequence.hpp"

namespace kelzort {
namespace {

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
        const size_t length = support::utf8_sequence_length(text, at);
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
