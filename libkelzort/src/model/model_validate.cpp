// Limits and cross-references every model description keeps, whether it comes from a file or from JSON.
#include "kelzort/model_description.hpp"
#include "model/model_failure.hpp"
#include "support/utf8_sequence.hpp"

#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace kelzort {
namespace model {

namespace {

std::string number_text(double value)
{
    // Uses the stream's default formatting of six significant digits, so a rate of 0.0001 prints
    // as "0.0001" and 0.00001 prints as "1e-05".
    std::ostringstream text;
    text << value;
    return text.str();
}

std::string shape_text(const ImageShape &s)
{
    // Prints height, width and features in that order, so a shape of height 2, width 3 and 4
    // features gives "[2, 3, 4]".
    return "[" + std::to_string(s.height) + ", " + std::to_string(s.width) + ", " + std::to_string(s.features) + "]";
}

// "input stream 'a' and output stream 'b'", the input first.
std::string directions_text(const Stream &one, const Stream &other)
{
    // Any direction other than DIRECTION_H2D counts as output, so passing an output 'b' then an
    // input 'a' still gives "input stream 'a' and output stream 'b'".
    const Stream &input = (DIRECTION_H2D == one.direction) ? one : other;
    const Stream &output = (DIRECTION_H2D == one.direction) ? other : one;
    return "input stream '" + input.name + "' and output stream '" + output.name + "'";
}

// Collects only the first failure message across a whole validation run; each check returns false
// on failure, so callers can stop with "return fail(...)".
class Checker final {
public:
    // Later failures never overwrite the first message, and the false result lets a check end with
    // one return statement.
    bool fail(const std::string &where, const std::string &what)
    {
        if (m_error.empty()) {
            m_error = where + ": " + what;
        }
        return false;
    }
    const std::string &error() const { return m_error; }

    bool name(const std::string &where, const std::string &value)
    {
        if (value.empty()) {
            return fail(where, "empty name");
        }
        // The 32-byte prefix keeps the message short even when the name itself is huge.
        if (value.size() > MAX_NAME_LENGTH) {
            return fail(where, "name '" + value.substr(0, 32) + "...' is longer than " +
                                   std::to_string(MAX_NAME_LENGTH) + " bytes");
        }
        if (value.find('\0') != std::string::npos) {
            return fail(where, "name contains a NUL byte");
        }
        // Names end up in JSON documents (device state, runtime data), which hold only valid text.
        if (!support::is_valid_utf8(value)) {
            return fail(where, "name is not valid UTF-8");
        }
        return true;
    }

    bool format(const std::string &where, const Format &f, bool allow_auto_type)
    {
        // Type values above FORMAT_TYPE_FLOAT32 are never accepted; FORMAT_TYPE_AUTO is accepted
        // only when the caller allows it, which this file does for vstream formats and not for
        // hardware formats.
        if ((f.type > FORMAT_TYPE_FLOAT32) || (!allow_auto_type && (FORMAT_TYPE_AUTO == f.type))) {
            return fail(where, "invalid format type " + std::to_string(f.type));
        }
        // An AUTO order is rejected for both hardware and vstream formats.
        if ((f.order > FORMAT_ORDER_MAX) || (FORMAT_ORDER_AUTO == f.order)) {
            return fail(where, "invalid format order " + std::to_string(f.order));
        }
        // Flags must be exactly NONE or exactly TRANSPOSED; no other value, combined or not, is
        // accepted.
        if ((FORMAT_FLAGS_NONE != f.flags) && (FORMAT_FLAGS_TRANSPOSED != f.flags)) {
            return fail(where, "invalid format flags " + std::to_string(f.flags));
        }
        return true;
    }

    bool stream(const std::string &where, const Stream &s, uint32_t direction)
    {
        // The name is checked first so that every later message can quote it.
        if (!name(where + " name", s.name)) {
            return false;
        }
        const std::string at = where + " '" + s.name + "'";
        if (s.direction != direction) {
            return fail(at, "direction " + std::to_string(s.direction) + " does not match its list");
        }
        if (!format(at + " hardware format", s.hw_format, false)) {
            return false;
        }
        // An NMS order and an NMS description must come together: an NMS order without a
        // description fails, and so does a description on a non-NMS order.
        if (is_nms_order(s.hw_format.order) != s.nms.has_value()) {
            return fail(at, s.nms ? "NMS description on a stream whose order is not an NMS order"
                                  : "NMS order without an NMS description");
        }
        if (s.nms && ((0 == s.nms->number_of_classes) || (0 == s.nms->max_bboxes_per_class) ||
                      (0 == s.nms->bbox_size) || (0 == s.nms->chunks_per_frame))) {
            return fail(at, "NMS classes, boxes per class, box size and chunks per frame must be positive");
        }
        // The zero-dimension check on the hardware shape applies only to non-NMS orders.
        if (!is_nms_order(s.hw_format.order) &&
            ((0 == s.hw_shape.height) || (0 == s.hw_shape.width) || (0 == s.hw_shape.features))) {
            return fail(at, "hardware shape has a zero dimension");
        }
        const QuantInfo &q = s.quant;
        if (!std::isfinite(q.qp_zp) || !std::isfinite(q.qp_scale) || !std::isfinite(q.limvals_min) ||
            !std::isfinite(q.limvals_max)) {
            return fail(at, "quantization values must be finite");
        }
        // The computed size is empty when the shape, format and NMS description give no valid
        // size, and that case is reported separately from a mismatch.
        auto frame_size = compute_hw_frame_size(s.hw_shape, s.hw_format, s.nms);
        if (!frame_size) {
            return fail(at, "hardware shape and format give no valid frame size");
        }
        // The stored frame size must equal the computed one exactly.
        if (frame_size.value() != s.frame_size) {
            return fail(at, "frame size " + std::to_string(s.frame_size) + " does not match shape and format (" +
                                std::to_string(frame_size.value()) + ")");
        }
        if (!name(at + " vstream name", s.vstream.name) || !format(at + " vstream format", s.vstream.format, true)) {
            return false;
        }
        if (is_nms_order(s.vstream.format.order) != is_nms_order(s.hw_format.order)) {
            return fail(at, "vstream order and hardware order must both be NMS orders or neither");
        }
        return vstream_shape(at, s);
    }

    // A host frame is allocated whole by whoever streams the model: no empty frame, none beyond the file limit.
    bool vstream_shape(const std::string &at, const Stream &s)
    {
        const ImageShape &v = s.vstream.shape;
        const std::string vstream_text = "vstream shape " + shape_text(v);
        // NMS shapes are classes, boxes per class and mask size; the mask may be empty.
        const bool nms = is_nms_order(s.vstream.format.order);
        if ((0 == v.height) || (0 == v.width) || (!nms && (0 == v.features))) {
            return fail(at, vstream_text + " has a zero dimension");
        }
        // An AUTO vstream type falls back to the hardware type, so the host frame size is computed
        // with a concrete type.
        const uint32_t type = (FORMAT_TYPE_AUTO == s.vstream.format.type) ? s.hw_format.type : s.vstream.format.type;
        const uint64_t host_frame = compute_host_frame_size(v, type, s.vstream.format.order);
        if (host_frame > MAX_FRAME_SIZE) {
            return fail(at,
                        vstream_text + " makes a host frame larger than " + std::to_string(MAX_FRAME_SIZE) + " bytes");
        }
        return true;
    }

    // Every stream behind one virtual stream gives it the same direction, shape and format: the runtime builds
    // one host frame layout for it.
    bool same_vstream(const std::string &where, const Stream &first, const Stream &other)
    {
        // Compared against the first stream seen for this vstream name in the group, so every
        // later stream is checked against that one.
        const std::string vstream = "vstream '" + first.vstream.name + "' is fed by ";
        if (first.direction != other.direction) {
            return fail(where, vstream + directions_text(first, other));
        }
        const ImageShape &a = first.vstream.shape;
        const ImageShape &b = other.vstream.shape;
        if ((a.height != b.height) || (a.width != b.width) || (a.features != b.features)) {
            return fail(where, vstream + "streams '" + first.name + "' " + shape_text(a) + " and '" + other.name +
                                   "' " + shape_text(b) + " of different shapes");
        }
        const Format &f = first.vstream.format;
        const Format &g = other.vstream.format;
        if ((f.type != g.type) || (f.order != g.order) || (f.flags != g.flags)) {
            return fail(where, vstream + "streams '" + first.name + "' and '" + other.name + "' of different formats");
        }
        return true;
    }

private:
    std::string m_error;
};

} // namespace

kelzo_status validate(const ModelDescription &description, std::string *error)
{
    Checker c;
    // Converts a check's outcome into a status: success on true, otherwise KELZO_INVALID_QIM with
    // the first recorded message passed through fail_with.
    auto result = [&](bool ok) { return ok ? KELZO_SUCCESS : fail_with(KELZO_INVALID_QIM, c.error(), error); };

    const auto &groups = description.network_groups;
    // An empty model fails as well as one with too many groups.
    if (groups.empty() || (groups.size() > MAX_NETWORK_GROUPS)) {
        return result(c.fail("model", "network group count " + std::to_string(groups.size()) + " not in 1.." +
                                          std::to_string(MAX_NETWORK_GROUPS)));
    }
    // Group names must be unique within the model; network names are collected across all groups,
    // so a network name may not repeat even in a different group.
    std::set<std::string> group_names;
    std::set<std::string> network_names;
    for (size_t gi = 0; gi < groups.size(); gi++) {
        const NetworkGroup &g = groups[gi];
        const std::string gwhere = "network group " + std::to_string(gi);
        // Until the name is known to be valid, the group is identified by its index.
        if (!c.name(gwhere, g.name)) {
            return result(false);
        }
        const std::string gat = "network group '" + g.name + "'";
        if (!group_names.insert(g.name).second) {
            return result(c.fail(gat, "duplicate network group name"));
        }
        // A rate too small would make a pacing period beyond what the clock holds.
        if (!std::isfinite(g.frame_rate_fps) || ((0.0 != g.frame_rate_fps) && (g.frame_rate_fps < MIN_FRAME_RATE)) ||
            (g.frame_rate_fps < 0.0) || (g.frame_rate_fps > MAX_FRAME_RATE)) {
            return result(c.fail(gat, "frame_rate_fps " + number_text(g.frame_rate_fps) +
                                          " is not 0 (unpaced) or "
                                          "between 0.001 and 1000000 fps"));
        }
        if (g.hw_latency_us > MAX_HW_LATENCY_US) {
            return result(c.fail(gat, "hw_latency_us " + std::to_string(g.hw_latency_us) + " is more than " +
                                          std::to_string(MAX_HW_LATENCY_US) + " (10 s)"));
        }
        if (g.dynamic_contexts.size() > MAX_DYNAMIC_CONTEXTS) {
            return result(c.fail(gat, "more than " + std::to_string(MAX_DYNAMIC_CONTEXTS) + " dynamic contexts"));
        }
        for (const auto &context : g.dynamic_contexts) {
            if (context.action_list.size() > MAX_ACTION_LIST_BYTES) {
                return result(
                    c.fail(gat, "action list longer than " + std::to_string(MAX_ACTION_LIST_BYTES) + " bytes"));
            }
        }
        if (g.networks.empty() || (g.networks.size() > MAX_NETWORKS_PER_GROUP)) {
            return result(c.fail(gat, "network count " + std::to_string(g.networks.size()) + " not in 1.." +
                                          std::to_string(MAX_NETWORKS_PER_GROUP)));
        }
        // Stream names, stream indices and the vstream map are kept per group, so they must be
        // unique across every network of that group.
        std::set<std::string> stream_names;
        std::set<uint8_t> sys_indices;
        std::map<std::string, const Stream *> vstream_streams; // the first stream of each vstream name
        size_t stream_count = 0;
        for (size_t ni = 0; ni < g.networks.size(); ni++) {
            const Network &n = g.networks[ni];
            if (!c.name(gat + " network " + std::to_string(ni), n.name)) {
                return result(false);
            }
            const std::string nat = "network '" + n.name + "'";
            if (!network_names.insert(n.name).second) {
                return result(c.fail(nat, "duplicate network name"));
            }
            if (n.inputs.empty() || n.outputs.empty()) {
                return result(c.fail(nat, "a network needs at least one input and one output"));
            }
            // Counts inputs and outputs together for the whole group and checks the total after
            // each network, before that network's streams are examined.
            stream_count += n.inputs.size() + n.outputs.size();
            if (stream_count > MAX_STREAMS_PER_GROUP) {
                return result(c.fail(gat, "more than " + std::to_string(MAX_STREAMS_PER_GROUP) + " streams"));
            }
            // These two are kept per network: mappings may name only this network's streams and
            // vstreams.
            std::map<std::string, const Stream *> local_streams;
            std::set<std::string> vstream_names;
            // List 0 holds the inputs, which must be DIRECTION_H2D; list 1 holds the outputs,
            // which must be DIRECTION_D2H.
            for (int list = 0; list < 2; list++) {
                const auto &streams = (0 == list) ? n.inputs : n.outputs;
                const uint32_t direction = (0 == list) ? DIRECTION_H2D : DIRECTION_D2H;
                for (size_t si = 0; si < streams.size(); si++) {
                    const Stream &s = streams[si];
                    const std::string swhere = nat + ((0 == list) ? " input " : " output ") + std::to_string(si);
                    // Each stream is validated before the uniqueness checks, so a malformed name
                    // is reported as such rather than as a duplicate.
                    if (!c.stream(swhere, s, direction)) {
                        return result(false);
                    }
                    if (!stream_names.insert(s.name).second) {
                        return result(c.fail(gat, "duplicate stream name '" + s.name + "'"));
                    }
                    if (!sys_indices.insert(s.sys_index).second) {
                        return result(c.fail(gat, "duplicate stream index " + std::to_string(s.sys_index)));
                    }
                    // emplace keeps the first stream for a vstream name; when the name is already
                    // present, the new stream must agree with that first one.
                    const auto fed = vstream_streams.emplace(s.vstream.name, &s);
                    if (!fed.second && !c.same_vstream(gat, *fed.first->second, s)) {
                        return result(false);
                    }
                    // The stored pointers refer into the constant description and remain valid for
                    // the rest of this call.
                    local_streams.emplace(s.name, &s);
                    vstream_names.insert(s.vstream.name);
                }
            }
            // The number of mappings is capped by the same limit as the group's stream count.
            if (n.name_mappings.size() > MAX_STREAMS_PER_GROUP) {
                return result(c.fail(nat, "too many name mappings"));
            }
            std::set<std::string> mapped;
            for (const auto &m : n.name_mappings) {
                if (!c.name(nat + " mapping", m.vstream_name)) {
                    return result(false);
                }
                const std::string mat = nat + " mapping '" + m.vstream_name + "'";
                // Checks membership against this network's vstreams, not the whole group's.
                if (0 == vstream_names.count(m.vstream_name)) {
                    return result(c.fail(mat, "names no vstream of the network"));
                }
                if (!mapped.insert(m.vstream_name).second) {
                    return result(c.fail(mat, "duplicate mapping"));
                }
                if (m.stream_names.empty() || (m.stream_names.size() > MAX_NAMES_PER_MAPPING) ||
                    (m.original_names.size() > MAX_NAMES_PER_MAPPING)) {
                    return result(c.fail(mat, "needs 1.." + std::to_string(MAX_NAMES_PER_MAPPING) +
                                                  " stream names and at most as many original names"));
                }
                // at() cannot throw here, because every name in vstream_names was also added to
                // the group-wide vstream_streams.
                const Stream &fed = *vstream_streams.at(m.vstream_name);
                for (const auto &stream_name : m.stream_names) {
                    const auto named = local_streams.find(stream_name);
                    if (named == local_streams.end()) {
                        // The name has not passed a name check, so only its first 128 bytes are
                        // quoted.
                        return result(c.fail(mat, "names unknown stream '" + stream_name.substr(0, 128) + "'"));
                    }
                    // Every stream named by a mapping must run in the same direction as the
                    // streams feeding the mapped vstream.
                    if (named->second->direction != fed.direction) {
                        return result(c.fail(mat, "names " + directions_text(fed, *named->second)));
                    }
                }
                for (const auto &original : m.original_names) {
                    if (!c.name(mat + " original name", original)) {
                        return result(false);
                    }
                }
            }
        }
    }
    return result(true);
}

} // namespace model
} // namespace kelzort
