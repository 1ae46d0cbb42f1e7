// JSON text into an insertion-ordered value, in time linear in the text. The library's own parser finds each
// key of an ordered object by searching the keys before it, so one object of n keys costs n^2/2 comparisons
// (a 1 MiB file of short keys: tens of seconds); this one keeps an index of each open object's keys.
#ifndef KELZORTCLI_ORDERED_JSON_READER_HPP
#define KELZORTCLI_ORDERED_JSON_READER_HPP

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>

// Like the library's parser without strictness: comments are refused, text after the first complete value is
// not read, a repeated key keeps its first position and takes its last value, and malformed text throws the
// library's parse errors. Empty when arrays and objects nest deeper than `max_depth` levels: parsing stops
// there, so deep input costs nothing and nothing recursive ever walks it.
std::optional<nlohmann::ordered_json> parse_ordered_json(const std::string &text, std::size_t max_depth);

#endif
