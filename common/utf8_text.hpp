// Text made fit for a file whose reader takes UTF-8 only (a JSON document, a Graphviz DOT file).
#ifndef KELZORT_COMMON_UTF8_TEXT_HPP
#define KELZORT_COMMON_UTF8_TEXT_HPP

#include <string>

namespace kelzort {

enum class Utf8Rules {
    PLAIN, // every character may stay
    XML,   // also the characters XML 1.0 forbids go (Graphviz reads HTML-like labels as XML)
};

// Every byte that belongs to no well-formed UTF-8 sequence (a stray continuation byte, an overlong form, a
// surrogate, a code point beyond U+10FFFF, a cut sequence) becomes U+FFFD; under Utf8Rules::XML so does every
// character XML forbids: the C0 controls but tab, line feed and carriage return, U+FFFE and U+FFFF.
// Any other text comes back unchanged.
std::string valid_utf8(const std::string &text, Utf8Rules rules = Utf8Rules::PLAIN);

} // namespace kelzort

#endif
