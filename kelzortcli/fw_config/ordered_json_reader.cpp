/*
 * Runs the library's SAX parser with a builder that assembles an insertion-ordered value itself,
 * keeping for each open object a hash index from key to position so that a key is found without
 * scanning the keys before it. Each event either adds a scalar at the current place or opens an
 * array or object there. Open containers form a stack whose back is where the next value goes, and
 * m_slot carries an object key's value slot from the key event to the value that follows it.
 * Refusing an open beyond the depth limit makes sax_parse return false, which becomes an empty
 * result.
 */
#include "fw_config/ordered_json_reader.hpp"

#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using json = nlohmann::ordered_json;

// Builds the value from the parser's events, as the library's own builder does, but finds keys by hash.
class OrderedBuilder {
public:
    OrderedBuilder(json &root, std::size_t max_depth) : m_root(root), m_max_depth(max_depth) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(json::number_integer_t value) { return add(value); }
    bool number_unsigned(json::number_unsigned_t value) { return add(value); }
    bool number_float(json::number_float_t value, const json::string_t &) { return add(value); }
    bool string(json::string_t &value) { return add(std::move(value)); }
    bool binary(json::binary_t &value) { return add(json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(json::string_t &name)
    {
        auto &frame = m_open.back();
        // Appends through the ordered map's vector base, skipping the map's own linear key search;
        // the hash index takes its place.
        auto &entries = static_cast<json::object_t::Container &>(frame.value->get_ref<json::object_t &>());
        // The index keeps the first position of a key: for keys a, b, a it holds a→0 and b→1, and
        // the second a points m_slot at entry 0 again.
        const auto found = frame.positions.emplace(name, entries.size());
        if (found.second) {
            entries.emplace_back(std::move(name), nullptr);
        }
        m_slot = &entries[found.first->second].second;
        return true;
    }

    template <typename Exception>
    bool parse_error(std::size_t, const std::string &, const Exception &error)
    {
        // Throwing the library's exception makes malformed text throw out of parse_ordered_json
        // instead of only returning false.
        throw error;
    }

private:
    struct Frame {
        json *value;
        std::unordered_map<std::string, std::size_t> positions; // of an object's keys
    };

    json *place(json &&value)
    {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        json &parent = *m_open.back().value;
        if (parent.is_array()) {
            auto &items = parent.get_ref<json::array_t &>();
            items.push_back(std::move(value));
            return &items.back();
        }
        // A repeated key replaces the earlier value in its place.
        *m_slot = std::move(value);
        return m_slot;
    }

    bool add(json &&value)
    {
        place(std::move(value));
        return true;
    }

    bool open(json::value_t type)
    {
        // With max_depth 2, "[[[]]]" opens two arrays and is refused at the third.
        if (m_open.size() >= m_max_depth) {
            return false; // stops the parse
        }
        // The new value's place stays put while it is open: nothing is added to its parent meanwhile.
        m_open.push_back({place(json(type)), {}});
        return true;
    }

    bool close()
    {
        m_open.pop_back();
        return true;
    }

    json &m_root;
    const std::size_t m_max_depth;
    std::vector<Frame> m_open;
    json *m_slot = nullptr;
};

} // namespace

std::optional<nlohmann::ordered_json> parse_ordered_json(const std::string &text, std::size_t max_depth)
{
    json value;
    OrderedBuilder builder(value, max_depth);
    if (!json::sax_parse(text, &builder, json::input_format_t::json, false, false)) {
        return std::nullopt;
    }
    return value;
}
