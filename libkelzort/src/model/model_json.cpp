// The composer's readable JSON description -> model description. Unknown and repeated keys are refused so that
// a typo never silently drops a setting; every message names the element it is about.
#include "kelzort/model_description.hpp"
#include "model/json_unique_keys.hpp"
#include "model/model_failure.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

namespace kelzort {
namespace model {

namespace {

using json = nlohmann::json;

// The message reads "where: what". from_json catches it and returns the text as the failure
// reason.
class JsonError final : public std::runtime_error {
public:
    JsonError(const std::string &where, const std::string &what) : std::runtime_error(where + ": " + what) {}
};

const std::map<std::string, uint32_t> &type_codes()
{
    // String names accepted for a format type. code_of also takes the numeric value of any entry.
    static const std::map<std::string, uint32_t> codes = {{"AUTO", FORMAT_TYPE_AUTO},
                                                          {"UINT8", FORMAT_TYPE_UINT8},
                                                          {"UINT16", FORMAT_TYPE_UINT16},
                                                          {"FLOAT32", FORMAT_TYPE_FLOAT32}};
    return codes;
}

const std::map<std::string, uint32_t> &order_codes()
{
    // The numbers are the format-order codes, at the same positions as the runtime's display-name
    // table for orders.
    static const std::map<std::string, uint32_t> codes = {
        {"AUTO", 0},      {"NHWC", 1},      {"NHCW", 2},
        {"FCR", 3},       {"F8CR", 4},      {"NHW", 5},
        {"NC", 6},        {"BAYER_RGB", 7}, {"12_BIT_BAYER_RGB", 8},
        {"KELZO_NMS", 9}, {"RGB888", 10},   {"NCHW", 11},
        {"YUY2", 12},     {"NV12", 13},     {"NV21", 14},
        {"YYUV", 15},     {"YYVU", 16},     {"RGB4", 17},
        {"I420", 18},     {"YYYYUV", 19},   {"KELZO_NMS_WITH_BYTE_MASK", 20}};
    return codes;
}

const std::map<std::string, uint32_t> &flag_codes()
{
    static const std::map<std::string, uint32_t> codes = {{"NONE", FORMAT_FLAGS_NONE},
                                                          {"TRANSPOSED", FORMAT_FLAGS_TRANSPOSED}};
    return codes;
}

// Throws for a non-object. Otherwise throws on the first key not in `allowed`, in the object's
// iteration order, with the key escaped so the message stays on one line.
void only_keys(const json &j, const std::string &where, const std::set<std::string> &allowed)
{
    if (!j.is_object()) {
        throw JsonError(where, "expected an object");
    }
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (0 == allowed.count(it.key())) {
            throw JsonError(where, "unknown key \"" + key_text(it.key()) + "\"");
        }
    }
}

// Returns a reference into `j`, so it is only valid while `j` lives.
const json &required(const json &j, const std::string &where, const char *key)
{
    auto it = j.find(key);
    if (it == j.end()) {
        throw JsonError(where, std::string("missing \"") + key + "\"");
    }
    return *it;
}

std::string name_of(const json &j, const std::string &where)
{
    if (!j.is_string()) {
        throw JsonError(where, "expected a string");
    }
    std::string s = j.get<std::string>();
    // The length is counted in bytes, so a multi-byte character uses several of the
    // MAX_NAME_LENGTH bytes.
    if (s.empty() || (s.size() > MAX_NAME_LENGTH)) {
        throw JsonError(where, "name must be 1.." + std::to_string(MAX_NAME_LENGTH) + " bytes");
    }
    return s;
}

uint32_t u32_of(const json &j, const std::string &where)
{
    // Accepts unsigned or non-negative signed integers only. A float such as 3.0 fails
    // is_number_integer and is refused, as is -1. E.g. 4294967296 passes this check but is then
    // refused as not fitting 32 bits.
    if (!j.is_number_unsigned() && !(j.is_number_integer() && (j.get<int64_t>() >= 0))) {
        throw JsonError(where, "expected a non-negative integer");
    }
    const uint64_t v = j.get<uint64_t>();
    if (v > std::numeric_limits<uint32_t>::max()) {
        throw JsonError(where, "value " + std::to_string(v) + " does not fit 32 bits");
    }
    return static_cast<uint32_t>(v);
}

double number_of(const json &j, const std::string &where)
{
    if (!j.is_number()) {
        throw JsonError(where, "expected a number");
    }
    // Integers are accepted too and converted to double.
    return j.get<double>();
}

bool bool_of(const json &j, const std::string &where)
{
    if (!j.is_boolean()) {
        throw JsonError(where, "expected true or false");
    }
    return j.get<bool>();
}

uint32_t code_of(const json &j, const std::string &where, const std::map<std::string, uint32_t> &codes)
{
    // A string must be one of the table's names. A number is kept only if it equals one of the
    // table's codes, e.g. order 21 gives "unknown code 21".
    if (j.is_string()) {
        auto it = codes.find(j.get<std::string>());
        if (it == codes.end()) {
            throw JsonError(where, "unknown value \"" + j.get<std::string>() + "\"");
        }
        return it->second;
    }
    const uint32_t v = u32_of(j, where);
    for (const auto &entry : codes) {
        if (entry.second == v) {
            return v;
        }
    }
    throw JsonError(where, "unknown code " + std::to_string(v));
}

ImageShape shape_of(const json &j, const std::string &where)
{
    // Exactly three elements are required. Each element's error path names its position, e.g.
    // "...shape[1]".
    if (!j.is_array() || (3 != j.size())) {
        throw JsonError(where, "expected [height, width, features]");
    }
    ImageShape s;
    s.height = u32_of(j[0], where + "[0]");
    s.width = u32_of(j[1], where + "[1]");
    s.features = u32_of(j[2], where + "[2]");
    return s;
}

Format format_of(const json &j, const std::string &where, const Format &defaults)
{
    only_keys(j, where, {"type", "order", "flags"});
    // Keys that are absent keep the given defaults. The hardware format starts from Format{}, a
    // virtual-stream format from the values derived from the device side.
    Format f = defaults;
    if (j.contains("type")) {
        f.type = code_of(j["type"], where + ".type", type_codes());
    }
    if (j.contains("order")) {
        f.order = code_of(j["order"], where + ".order", order_codes());
    }
    if (j.contains("flags")) {
        f.flags = code_of(j["flags"], where + ".flags", flag_codes());
    }
    return f;
}

std::vector<std::string> names_of(const json &j, const std::string &where)
{
    if (!j.is_array()) {
        throw JsonError(where, "expected an array of names");
    }
    std::vector<std::string> names;
    for (size_t i = 0; i < j.size(); i++) {
        names.push_back(name_of(j[i], where + "[" + std::to_string(i) + "]"));
    }
    return names;
}

Stream stream_of(const json &j, const std::string &where, uint32_t direction,
                 std::map<std::string, std::vector<std::string>> &original_names)
{
    only_keys(j, where, {"name", "shape", "format", "quant", "nms", "vstream", "original_names"});
    Stream s;
    s.name = name_of(required(j, where, "name"), where + ".name");
    // The name is read first so that every later message can say which stream it is about.
    const std::string at = where + " (" + s.name + ")";
    s.direction = direction;
    s.hw_format = format_of(required(j, at, "format"), at + ".format", Format{});
    // Only the virtual-stream side may stay AUTO; the device side needs concrete values to size
    // its frames.
    if (FORMAT_TYPE_AUTO == s.hw_format.type) {
        throw JsonError(at + ".format.type", "the hardware format needs a concrete type");
    }
    if (FORMAT_ORDER_AUTO == s.hw_format.order) {
        throw JsonError(at + ".format.order", "the hardware format needs a concrete order");
    }
    if (j.contains("nms")) {
        const json &n = j["nms"];
        const std::string nat = at + ".nms";
        only_keys(n, nat,
                  {"number_of_classes", "max_bboxes_per_class", "bbox_size", "chunks_per_frame", "is_defused",
                   "defuse_index", "max_accumulated_mask_size"});
        NmsDescription nms;
        nms.number_of_classes = u32_of(required(n, nat, "number_of_classes"), nat + ".number_of_classes");
        nms.max_bboxes_per_class = u32_of(required(n, nat, "max_bboxes_per_class"), nat + ".max_bboxes_per_class");
        nms.bbox_size = u32_of(required(n, nat, "bbox_size"), nat + ".bbox_size");
        // Optional NMS fields that are absent keep NmsDescription's defaults.
        if (n.contains("chunks_per_frame")) {
            nms.chunks_per_frame = u32_of(n["chunks_per_frame"], nat + ".chunks_per_frame");
        }
        if (n.contains("is_defused")) {
            nms.is_defused = bool_of(n["is_defused"], nat + ".is_defused");
        }
        if (n.contains("defuse_index")) {
            nms.defuse_index = u32_of(n["defuse_index"], nat + ".defuse_index");
        }
        if (n.contains("max_accumulated_mask_size")) {
            nms.max_accumulated_mask_size = u32_of(n["max_accumulated_mask_size"], nat + ".max_accumulated_mask_size");
        }
        s.nms = nms;
    }
    // An NMS order and an "nms" block must come together; either one alone is refused.
    if (is_nms_order(s.hw_format.order) != s.nms.has_value()) {
        throw JsonError(at, s.nms ? "\"nms\" given but the order is not an NMS order"
                                  : "an NMS order needs an \"nms\" description");
    }
    // Only NMS streams may leave out the shape, because their size comes from the NMS description.
    if (j.contains("shape")) {
        s.hw_shape = shape_of(j["shape"], at + ".shape");
    } else if (!s.nms) {
        throw JsonError(at, "missing \"shape\"");
    }
    if (j.contains("quant")) {
        const json &q = j["quant"];
        const std::string qat = at + ".quant";
        only_keys(q, qat, {"zp", "scale", "limvals_min", "limvals_max"});
        // Quantization values are narrowed to float. Absent keys keep the defaults.
        if (q.contains("zp"))
            s.quant.qp_zp = static_cast<float>(number_of(q["zp"], qat + ".zp"));
        if (q.contains("scale"))
            s.quant.qp_scale = static_cast<float>(number_of(q["scale"], qat + ".scale"));
        if (q.contains("limvals_min"))
            s.quant.limvals_min = static_cast<float>(number_of(q["limvals_min"], qat + ".limvals_min"));
        if (q.contains("limvals_max"))
            s.quant.limvals_max = static_cast<float>(number_of(q["limvals_max"], qat + ".limvals_max"));
    }
    // Needs the shape, format and NMS block read first. E.g. NHWC UINT8 [224, 224, 3] gives
    // 224*224*3*1 = 150528 bytes. An NMS stream with 1 chunk, 80 classes, 100 boxes and bbox_size
    // 10 gives 80*(2+100*10) = 80160 bytes.
    auto frame_size = compute_hw_frame_size(s.hw_shape, s.hw_format, s.nms);
    if (!frame_size) {
        throw JsonError(at, "shape and format give no valid frame size (zero or larger than " +
                                std::to_string(MAX_FRAME_SIZE) + " bytes)");
    }
    s.frame_size = frame_size.value();
    if (s.nms && !j.contains("shape")) {
        // An NMS stream without a shape records the whole frame as features, so its hardware shape
        // still adds up to the frame size.
        s.hw_shape = ImageShape{1, 1, s.frame_size};
    }

    // The host side defaults to the device side; NMS outputs default to float boxes per class.
    s.vstream.name = s.name;
    if (s.nms) {
        // The same three words, classes, boxes and mask size, that the host NMS frame-size code
        // reads back.
        s.vstream.shape =
            ImageShape{s.nms->number_of_classes, s.nms->max_bboxes_per_class, s.nms->max_accumulated_mask_size};
        s.vstream.format = Format{FORMAT_TYPE_FLOAT32, s.hw_format.order, FORMAT_FLAGS_NONE};
    } else {
        s.vstream.shape = s.hw_shape;
        s.vstream.format = s.hw_format;
    }
    // Overrides apply field by field on top of the defaults derived above; a format override
    // starts from the derived format.
    if (j.contains("vstream")) {
        const json &v = j["vstream"];
        const std::string vat = at + ".vstream";
        only_keys(v, vat, {"name", "shape", "format"});
        if (v.contains("name"))
            s.vstream.name = name_of(v["name"], vat + ".name");
        if (v.contains("shape"))
            s.vstream.shape = shape_of(v["shape"], vat + ".shape");
        if (v.contains("format"))
            s.vstream.format = format_of(v["format"], vat + ".format", s.vstream.format);
    }
    if (j.contains("original_names")) {
        // The list is keyed by the virtual name after any override, so streams that share a
        // virtual stream add to one list. It is only used when the network gives no explicit
        // name_mappings.
        auto &list = original_names[s.vstream.name];
        for (auto &name : names_of(j["original_names"], at + ".original_names")) {
            list.push_back(std::move(name));
        }
    }
    return s;
}

Network network_of(const json &j, const std::string &where, uint32_t &next_index)
{
    only_keys(j, where, {"name", "inputs", "outputs", "name_mappings"});
    Network n;
    n.name = name_of(required(j, where, "name"), where + ".name");
    const std::string at = where + " (" + n.name + ")";
    std::map<std::string, std::vector<std::string>> original_names;
    // Inputs are read before outputs, and both must be non-empty. The indices continue across the
    // whole group. E.g. 2 inputs and 3 outputs get 0,1 and 2,3,4, and the next network starts at
    // 5.
    for (int list = 0; list < 2; list++) {
        const char *key = (0 == list) ? "inputs" : "outputs";
        const json &streams = required(j, at, key);
        if (!streams.is_array() || streams.empty()) {
            throw JsonError(at + "." + key, "expected a non-empty array");
        }
        for (size_t i = 0; i < streams.size(); i++) {
            // Checked before each stream, so every index assigned is below MAX_STREAMS_PER_GROUP.
            if (next_index >= MAX_STREAMS_PER_GROUP) {
                throw JsonError(at, "more than " + std::to_string(MAX_STREAMS_PER_GROUP) + " streams in the group");
            }
            Stream s = stream_of(streams[i], at + "." + key + "[" + std::to_string(i) + "]",
                                 (0 == list) ? DIRECTION_H2D : DIRECTION_D2H, original_names);
            s.sys_index = static_cast<uint8_t>(next_index++);
            ((0 == list) ? n.inputs : n.outputs).push_back(std::move(s));
        }
    }
    // Explicit mappings are taken as written. The stream-level original_names gathered above are
    // then not used.
    if (j.contains("name_mappings")) {
        const json &mappings = j["name_mappings"];
        if (!mappings.is_array()) {
            throw JsonError(at + ".name_mappings", "expected an array");
        }
        for (size_t i = 0; i < mappings.size(); i++) {
            const std::string mat = at + ".name_mappings[" + std::to_string(i) + "]";
            only_keys(mappings[i], mat, {"vstream", "streams", "original_names"});
            NameMapping m;
            m.vstream_name = name_of(required(mappings[i], mat, "vstream"), mat + ".vstream");
            m.stream_names = names_of(required(mappings[i], mat, "streams"), mat + ".streams");
            if (mappings[i].contains("original_names")) {
                m.original_names = names_of(mappings[i]["original_names"], mat + ".original_names");
            }
            n.name_mappings.push_back(std::move(m));
        }
    } else {
        // One mapping per virtual stream, in stream order, naming every raw stream that feeds it.
        for (const auto *streams : {&n.inputs, &n.outputs}) {
            // The default mappings are built from the streams in order: inputs, then outputs.
            for (const auto &s : *streams) {
                auto it = std::find_if(n.name_mappings.begin(), n.name_mappings.end(),
                                       [&](const NameMapping &m) { return m.vstream_name == s.vstream.name; });
                if (it == n.name_mappings.end()) {
                    NameMapping m;
                    m.vstream_name = s.vstream.name;
                    auto names = original_names.find(s.vstream.name);
                    // Defaults to the stream-level original names when any were given, else to the
                    // virtual name alone.
                    m.original_names =
                        (names != original_names.end()) ? names->second : std::vector<std::string>{s.vstream.name};
                    n.name_mappings.push_back(std::move(m));
                    it = std::prev(n.name_mappings.end());
                }
                // Every raw stream is added to its virtual stream's mapping, so streams that share
                // a virtual name end up in one mapping.
                it->stream_names.push_back(s.name);
            }
        }
    }
    return n;
}

NetworkGroup group_of(const json &j, const std::string &where)
{
    only_keys(j, where,
              {"name", "frame_rate_fps", "hw_latency_us", "is_multi_context", "dynamic_contexts", "networks"});
    NetworkGroup g;
    g.name = name_of(required(j, where, "name"), where + ".name");
    const std::string at = where + " (" + g.name + ")";
    if (j.contains("frame_rate_fps")) {
        g.frame_rate_fps = number_of(j["frame_rate_fps"], at + ".frame_rate_fps");
        // isfinite refuses NaN and infinities, which a plain range comparison would let through.
        if (!std::isfinite(g.frame_rate_fps) || (g.frame_rate_fps < 0.0) || (g.frame_rate_fps > 1e6)) {
            throw JsonError(at + ".frame_rate_fps", "must be between 0 and 1000000");
        }
    }
    if (j.contains("hw_latency_us")) {
        g.hw_latency_us = u32_of(j["hw_latency_us"], at + ".hw_latency_us");
    }
    if (j.contains("is_multi_context")) {
        g.is_multi_context = bool_of(j["is_multi_context"], at + ".is_multi_context");
    }
    if (j.contains("dynamic_contexts")) {
        const json &contexts = j["dynamic_contexts"];
        const std::string cat = at + ".dynamic_contexts";
        // Either an array of hex action lists, or a plain count of empty contexts.
        if (contexts.is_array()) {
            for (size_t i = 0; i < contexts.size(); i++) {
                const std::string hat = cat + "[" + std::to_string(i) + "]";
                if (!contexts[i].is_string()) {
                    throw JsonError(hat, "expected a hexadecimal action-list string");
                }
                const std::string hex = contexts[i].get<std::string>();
                // Needs an even number of hex digits and at most MAX_ACTION_LIST_BYTES bytes. E.g.
                // 6 digits give 3 bytes.
                if ((0 != hex.size() % 2) || (hex.size() / 2 > MAX_ACTION_LIST_BYTES) ||
                    !std::all_of(hex.begin(), hex.end(), [](unsigned char c) { return std::isxdigit(c); })) {
                    throw JsonError(hat, "expected an even number of hexadecimal digits, at most " +
                                             std::to_string(MAX_ACTION_LIST_BYTES) + " bytes");
                }
                DynamicContext context;
                for (size_t k = 0; k < hex.size(); k += 2) {
                    // Each pair was checked to be hex digits, so stoul does not throw here.
                    context.action_list.push_back(static_cast<uint8_t>(std::stoul(hex.substr(k, 2), nullptr, 16)));
                }
                g.dynamic_contexts.push_back(std::move(context));
            }
        } else {
            // The count form creates that many default-constructed contexts.
            const uint32_t count = u32_of(contexts, cat);
            if (count > MAX_DYNAMIC_CONTEXTS) {
                throw JsonError(cat, "at most " + std::to_string(MAX_DYNAMIC_CONTEXTS) + " dynamic contexts");
            }
            g.dynamic_contexts.resize(count);
        }
        // Applies the context limit to the array form, whose length is only known after the loop.
        if (g.dynamic_contexts.size() > MAX_DYNAMIC_CONTEXTS) {
            throw JsonError(cat, "at most " + std::to_string(MAX_DYNAMIC_CONTEXTS) + " dynamic contexts");
        }
    }
    const json &networks = required(j, at, "networks");
    if (!networks.is_array() || networks.empty()) {
        throw JsonError(at + ".networks", "expected a non-empty array");
    }
    // Stream indices restart at zero for each group and are shared by all of its networks.
    uint32_t next_index = 0;
    for (size_t i = 0; i < networks.size(); i++) {
        g.networks.push_back(network_of(networks[i], at + ".networks[" + std::to_string(i) + "]", next_index));
    }
    return g;
}

} // namespace

// Parses the text with repeated-key detection, reads the structure, then runs validate(). Every
// failure returns KELZO_INVALID_ARGUMENT and sets `*error` when `error` is given.
Expected<ModelDescription> from_json(const std::string &json_text, std::string *error)
{
    auto fail = [error](const std::string &what) { return fail_with(KELZO_INVALID_ARGUMENT, what, error); };
    json root;
    std::string repeated;
    try {
        root = parse_json_unique_keys(json_text, repeated);
    } catch (const json::exception &e) {
        // Malformed text is reported through the parser's own exception message.
        return fail(std::string("not valid JSON: ") + e.what());
    }
    // A repeated key fails the whole description, even when it is otherwise well formed.
    if (!repeated.empty()) {
        return fail(repeated);
    }
    ModelDescription description;
    try {
        only_keys(root, "model", {"network_groups"});
        const json &groups = required(root, "model", "network_groups");
        if (!groups.is_array() || groups.empty()) {
            // This path omits the "model" prefix that only_keys and required use for the root
            // object.
            throw JsonError("network_groups", "expected a non-empty array");
        }
        for (size_t i = 0; i < groups.size(); i++) {
            description.network_groups.push_back(group_of(groups[i], "network_groups[" + std::to_string(i) + "]"));
        }
    } catch (const JsonError &e) {
        return fail(e.what());
    } catch (const json::exception &e) {
        // Catches library errors such as a failed value conversion that the checks above do not
        // turn into a JsonError.
        return fail(std::string("unexpected JSON value: ") + e.what());
    }
    // Structure alone is not enough: the assembled description must also pass validate(), whose
    // reason is returned on failure.
    return validated(std::move(description), KELZO_INVALID_ARGUMENT, error);
}

} // namespace model
} // namespace kelzort
