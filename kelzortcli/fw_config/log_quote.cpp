#include "fw_config/log_quote.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace {

// Bytes of the piece of JSON text starting at `at`: an escape sequence or one UTF-8 character.
std::size_t piece_length(const std::string &text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if ('\\' == lead) {
        length = ((at + 1 < text.size()) && ('u' == text[at + 1])) ? 6 : 2;
    } else if (lead >= 0xF0) {
        length = 4;
    } else if (lead >= 0xE0) {
        length = 3;
    } else if (lead >= 0xC0) {
        length = 2;
    }
    return std::min(length, text.size() - at);
}

// JSON leaves DEL and the C1 controls (U+0080 to U+009F) bare; a terminal may still act on them.
std::string escaped_piece(const std::string &text, std::size_t at, std::size_t length)
{
    const auto first = static_cast<unsigned char>(text[at]);
    if ((1 == length) && (0x7F == first)) {
        return "\\u007f";
    }
    if ((2 == length) && (0xC2 == first) && (static_cast<unsigned char>(text[at + 1]) < 0xA0)) {
        return fmt::format("\\u{:04x}", static_cast<unsigned char>(text[at + 1]));
    }
    return text.substr(at, length);
}

} // namespace

std::string log_quote(const nlohmann::ordered_json &value, std::size_t limit)
{
    // The library escapes `"`, `\` and U+0000 to U+001F; with `replace` it cannot throw.
    std::string text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    if (value.is_string()) {
        text = text.substr(1, text.size() - 2);
    }
    std::string quoted;
    std::size_t total = 0;
    bool cut = false;
    for (std::size_t at = 0; at < text.size();) {
        const auto length = piece_length(text, at);
        const auto piece = escaped_piece(text, at, length);
        total += piece.size();
        cut = cut || (total > limit);
        if (!cut) {
            quoted += piece;
        }
        at += length;
    }
    if (cut) {
        quoted += fmt::format("... [cut from {} bytes]", total);
    }
    return quoted;
}
