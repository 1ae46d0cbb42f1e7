// How the firmware configuration's error lines show a value or a name of the user's file: as the file's JSON text
// writes it, so that a control character or a backslash prints as its escape and never acts on the terminal or
// hides in the line, and no more of it than a short prefix, so that a huge value cannot make a huge line.
#ifndef KELZORTCLI_FW_CONFIG_LOG_QUOTE_HPP
#define KELZORTCLI_FW_CONFIG_LOG_QUOTE_HPP

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

// Bytes of a quoted value or name that a line shows before it is cut.
constexpr std::size_t LOG_QUOTE_LIMIT = 64;

// `value` as JSON text (a string without its quotes): `"`, `\` and every control character escaped, bytes that are
// not UTF-8 as U+FFFD. Beyond `limit` bytes the text is cut, between characters, and ends in "... [cut from N
// bytes]", N being the length of the whole quoted text.
std::string log_quote(const nlohmann::ordered_json &value, std::size_t limit = LOG_QUOTE_LIMIT);

#endif
