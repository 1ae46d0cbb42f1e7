// JSON text -> value, with every repeated key found. The library's parser keeps the last value of a repeated key,
// so a repeated key in a hand-written description would silently drop a setting.
#ifndef KELZORT_MODEL_JSON_UNIQUE_KEYS_HPP
#define KELZORT_MODEL_JSON_UNIQUE_KEYS_HPP

#include <nlohmann/json.hpp>

#include <string>

namespace kelzort {
namespace model {

// The parsed value, as nlohmann::json::parse gives it (malformed text throws its parse errors). When an object
// repeats a key, `repeated` is set to the first one found with where it is, e.g.
// "network_groups[0].networks[0]: duplicate key \"name\"" ("model" for the outermost object).
nlohmann::json parse_json_unique_keys(const std::string &text, std::string &repeated);

// A key as JSON writes it, without the quotes: control characters escaped, so that a message stays one line.
std::string key_text(const std::string &key);

} // namespace model
} // namespace kelzort

#endif
