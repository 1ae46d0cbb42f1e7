#include "model/json_unique_keys.hpp"

#include <functional>
#include <set>
#include <vector>

namespace kelzort {
namespace model {

namespace {

using json = nlohmann::json;

// Follows the parser's events with one frame per open object or array. The path is only put together for a
// repeated key: a frame holds no more than its own key, so deep nesting costs memory in proportion to its depth.
class KeyWatcher final {
public:
    explicit KeyWatcher(std::string &repeated) : m_repeated(repeated) {}

    bool operator()(int, json::parse_event_t event, json &parsed)
    {
        switch (event) {
        case json::parse_event_t::object_start:
            m_frames.push_back(Frame{false, 0, {}, {}});
            break;
        case json::parse_event_t::array_start:
            m_frames.push_back(Frame{true, 0, {}, {}});
            break;
        case json::parse_event_t::key: {
            Frame &frame = m_frames.back();
            frame.key = parsed.get<std::string>();
            if (!frame.keys.insert(frame.key).second && m_repeated.empty()) {
                m_repeated = path() + ": duplicate key \"" + key_text(frame.key) + "\"";
            }
            break;
        }
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
            m_frames.pop_back();
            element_done();
            break;
        case json::parse_event_t::value:
            element_done();
            break;
        }
        return true;
    }

private:
    struct Frame {
        bool array;
        size_t index;               // of the element being read, in an array
        std::string key;            // the latest key, in an object
        std::set<std::string> keys; // every key so far, in an object
    };

    // Where the innermost open object is, e.g. "network_groups[0].networks[1]"; "model" for the outermost.
    std::string path() const
    {
        std::string path;
        for (size_t i = 0; i + 1 < m_frames.size(); i++) {
            const Frame &parent = m_frames[i];
            if (parent.array) {
                path += "[" + std::to_string(parent.index) + "]";
            } else {
                path += (path.empty() ? "" : ".") + key_text(parent.key);
            }
        }
        return (path.empty() || ('[' == path.front())) ? "model" + path : path;
    }

    void element_done()
    {
        if (!m_frames.empty() && m_frames.back().array) {
            m_frames.back().index++;
        }
    }

    std::string &m_repeated;
    std::vector<Frame> m_frames;
};

} // namespace

std::string key_text(const std::string &key)
{
    const std::string quoted = json(key).dump(-1, ' ', false, json::error_handler_t::replace);
    return quoted.substr(1, quoted.size() - 2);
}

json parse_json_unique_keys(const std::string &text, std::string &repeated)
{
    repeated.clear();
    KeyWatcher watcher(repeated);
    return json::parse(text, std::ref(watcher));
}

} // namespace model
} // namespace kelzort
