#include "model/json_unique_keys.hpp"

#include <functional>
#include <set>
#include <vector>

namespace kelzort {
namespace model {

namespace {

using json = nlohmann::json;

// Follows the parser's events with one frame per open object or array, for the keys seen and the path.
class KeyWatcher final {
public:
    explicit KeyWatcher(std::string &repeated) : m_repeated(repeated) {}

    bool operator()(int, json::parse_event_t event, json &parsed)
    {
        switch (event) {
        case json::parse_event_t::object_start:
            open(false);
            break;
        case json::parse_event_t::array_start:
            open(true);
            break;
        case json::parse_event_t::key: {
            Frame &frame = m_frames.back();
            frame.key = parsed.get<std::string>();
            if (!frame.keys.insert(frame.key).second && m_repeated.empty()) {
                m_repeated = frame.path + ": duplicate key \"" + frame.key + "\"";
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
        std::string path;
        bool array = false;
        size_t index = 0;           // of the next element, in an array
        std::string key;            // the latest key, in an object
        std::set<std::string> keys; // every key so far, in an object
    };

    void open(bool array)
    {
        std::string path = "model";
        if (!m_frames.empty()) {
            const Frame &parent = m_frames.back();
            const std::string prefix = (1 == m_frames.size()) ? "" : parent.path;
            path = parent.array ? parent.path + "[" + std::to_string(parent.index) + "]"
                                : (prefix.empty() ? parent.key : prefix + "." + parent.key);
        }
        m_frames.push_back(Frame{std::move(path), array, 0, {}, {}});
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

json parse_json_unique_keys(const std::string &text, std::string &repeated)
{
    repeated.clear();
    KeyWatcher watcher(repeated);
    return json::parse(text, std::ref(watcher));
}

} // namespace model
} // namespace kelzort
