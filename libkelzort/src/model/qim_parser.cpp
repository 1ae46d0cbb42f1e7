// ".qim" bytes -> description. Every length and count is checked against the bytes that remain and against
// the format's limits before anything is allocated, so no input can make it read past the end.
#include "kelzort/model_description.hpp"
#include "model/model_failure.hpp"
#include "model/qim_format.hpp"

#include <cstring>

namespace kelzort {
namespace model {

namespace {

// Smallest encodings, used to refuse counts that the remaining bytes cannot possibly hold.
constexpr size_t MIN_STRING = 2;
// The sum of a stream's fixed parts, in the order stream() reads them: 2-byte name length,
// direction 1, index 1, hardware shape 12, hardware format 12, four quantization floats 16, NMS
// flag 1, frame size 4, vstream name length 2, vstream shape 12 and vstream format 12. That is 75
// bytes for a stream with empty names and no NMS block.
constexpr size_t MIN_STREAM = 2 + 1 + 1 + 12 + 12 + 16 + 1 + 4 + 2 + 12 + 12;
// A network's 2-byte name length plus its input, output and mapping counts, each 4 bytes.
constexpr size_t MIN_NETWORK = 2 + 4 + 4 + 4;
// A group's name length, 8-byte frame rate, 4-byte latency, 1-byte multi-context flag, and its
// 4-byte context and network counts: 23 bytes in all.
constexpr size_t MIN_GROUP = 2 + 8 + 4 + 1 + 4 + 4;
// A mapping's vstream name length plus the counts of its two string lists.
constexpr size_t MIN_MAPPING = 2 + 4 + 4;
// A dynamic context whose action list is empty is only its 4-byte length field.
constexpr size_t MIN_CONTEXT = 4;

// Reads little-endian, with byte i placed at bit 8*i, so the bytes 34 12 with n = 2 give 0x1234.
// Callers pass n of 1, 2, 4 or 8, and get() has already checked that n bytes remain.
uint64_t read_le(const uint8_t *p, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) {
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    }
    return v;
}

// A cursor over the body that advances only when a read succeeds. Each method returns false on
// failure and leaves the first message in error(), so nested reads can chain with && and stop at
// the first bad field.
class Reader final {
public:
    Reader(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    // Only the first failure is recorded, together with the offset where it happened. Later calls
    // made on the way back up the call chain keep that message and just return false.
    bool fail(const std::string &what)
    {
        if (m_error.empty()) {
            m_error = what + " at body offset " + std::to_string(m_pos);
        }
        return false;
    }
    const std::string &error() const { return m_error; }
    // This cannot underflow, because get and take move m_pos only after checking that that many
    // bytes remain.
    size_t remaining() const { return m_size - m_pos; }

    bool u8(uint8_t &v, const char *what) { return unsigned_of_size(v, what); }
    bool boolean(bool &v, const char *what)
    {
        uint8_t x = 0;
        if (!u8(x, what)) {
            return false;
        }
        // Any byte above 1 is refused rather than read as true.
        if (x > 1) {
            return fail(std::string("invalid ") + what + " value " + std::to_string(x));
        }
        v = (1 == x);
        return true;
    }
    bool u32(uint32_t &v, const char *what) { return unsigned_of_size(v, what); }
    bool u64(uint64_t &v, const char *what) { return get(v, 8, what); }
    bool f32(float &v, const char *what)
    {
        uint32_t bits = 0;
        if (!u32(bits, what)) {
            return false;
        }
        // Copies the four bytes as the float's bit pattern instead of converting an integer value
        // to a float.
        std::memcpy(&v, &bits, sizeof(v));
        return true;
    }
    bool f64(double &v, const char *what)
    {
        uint64_t bits = 0;
        if (!u64(bits, what)) {
            return false;
        }
        std::memcpy(&v, &bits, sizeof(v));
        return true;
    }
    // Reads a two-byte length, then copies that many bytes, so 03 00 61 62 63 gives "abc". A
    // length over MAX_NAME_LENGTH fails before anything is copied.
    bool str(std::string &s, const char *what)
    {
        uint64_t length = 0;
        const uint8_t *start = nullptr;
        if (!get(length, 2, what) || !take(length, MAX_NAME_LENGTH, what, start)) {
            return false;
        }
        s.assign(reinterpret_cast<const char *>(start), length);
        return true;
    }
    // Works like str, but with a four-byte length field and a limit chosen by the caller.
    bool bytes(std::vector<uint8_t> &b, size_t max, const char *what)
    {
        uint32_t length = 0;
        const uint8_t *start = nullptr;
        if (!u32(length, what) || !take(length, max, what, start)) {
            return false;
        }
        b.assign(start, start + length);
        return true;
    }
    // A count of elements that follow, each at least min_size bytes long.
    bool count(uint32_t &n, size_t max, size_t min_size, const char *what)
    {
        if (!u32(n, what)) {
            return false;
        }
        if (n > max) {
            return fail(std::string(what) + " " + std::to_string(n) + " exceeds " + std::to_string(max));
        }
        // The product is taken in 64 bits, so a count near 2^32 cannot wrap. For example, 1000
        // streams need at least 75,000 bytes, so a body with less left fails here before resize
        // creates 1000 elements.
        if (static_cast<uint64_t>(n) * min_size > remaining()) {
            return fail("truncated body: " + std::string(what) + " " + std::to_string(n) +
                        " does not fit the remaining bytes");
        }
        return true;
    }
    bool strings(std::vector<std::string> &list, const char *what)
    {
        uint32_t n = 0;
        if (!count(n, MAX_NAMES_PER_MAPPING, MIN_STRING, what)) {
            return false;
        }
        // The list is sized before its strings are read; this relies on count having bounded n
        // both by the limit and by the remaining bytes.
        list.resize(n);
        for (auto &s : list) {
            if (!str(s, what)) {
                return false;
            }
        }
        return true;
    }
    bool shape(ImageShape &s, const char *what)
    {
        return u32(s.height, what) && u32(s.width, what) && u32(s.features, what);
    }
    bool format(Format &f, const char *what) { return u32(f.type, what) && u32(f.order, what) && u32(f.flags, what); }

    // The field order must match Writer::stream. The NMS block is present only when the flag byte
    // is 1; a flag of 0 leaves s.nms as it was after resize.
    bool stream(Stream &s)
    {
        uint8_t direction = 0;
        uint8_t has_nms = 0;
        if (!str(s.name, "stream name") || !u8(direction, "stream direction") || !u8(s.sys_index, "stream index") ||
            !shape(s.hw_shape, "hardware shape") || !format(s.hw_format, "hardware format") ||
            !f32(s.quant.qp_zp, "quantization") || !f32(s.quant.qp_scale, "quantization") ||
            !f32(s.quant.limvals_min, "quantization") || !f32(s.quant.limvals_max, "quantization") ||
            !u8(has_nms, "NMS flag")) {
            return false;
        }
        s.direction = direction;
        // The flag is checked only after the whole read chain has succeeded, so any value above 1
        // fails here.
        if (has_nms > 1) {
            return fail("invalid NMS flag " + std::to_string(has_nms));
        }
        if (1 == has_nms) {
            NmsDescription nms;
            if (!u32(nms.number_of_classes, "NMS description") || !u32(nms.max_bboxes_per_class, "NMS description") ||
                !u32(nms.bbox_size, "NMS description") || !u32(nms.chunks_per_frame, "NMS description") ||
                !boolean(nms.is_defused, "NMS defused flag") || !u32(nms.defuse_index, "NMS description") ||
                !u32(nms.max_accumulated_mask_size, "NMS description")) {
                return false;
            }
            s.nms = nms;
        }
        return u32(s.frame_size, "frame size") && str(s.vstream.name, "vstream name") &&
               shape(s.vstream.shape, "vstream shape") && format(s.vstream.format, "vstream format");
    }

    bool streams(std::vector<Stream> &list, const char *what)
    {
        uint32_t n = 0;
        // Each stream is at least MIN_STREAM bytes, so count refuses a stream count the remaining
        // bytes cannot hold.
        if (!count(n, MAX_STREAMS_PER_GROUP, MIN_STREAM, what)) {
            return false;
        }
        list.resize(n);
        for (auto &s : list) {
            if (!stream(s)) {
                return false;
            }
        }
        return true;
    }

    bool network(Network &n)
    {
        uint32_t mapping_count = 0;
        // Reads inputs before outputs, then the name mappings, whose count shares the
        // MAX_STREAMS_PER_GROUP limit.
        if (!str(n.name, "network name") || !streams(n.inputs, "input count") || !streams(n.outputs, "output count") ||
            !count(mapping_count, MAX_STREAMS_PER_GROUP, MIN_MAPPING, "name mapping count")) {
            return false;
        }
        n.name_mappings.resize(mapping_count);
        for (auto &m : n.name_mappings) {
            if (!str(m.vstream_name, "mapping vstream name") || !strings(m.stream_names, "mapping stream names") ||
                !strings(m.original_names, "mapping original names")) {
                return false;
            }
        }
        return true;
    }

    bool group(NetworkGroup &g)
    {
        uint32_t context_count = 0;
        uint32_t network_count = 0;
        // The reads follow Writer order: name, rate, latency, flag, context count. The contexts
        // come before the network count in the body.
        if (!str(g.name, "network group name") || !f64(g.frame_rate_fps, "frame rate") ||
            !u32(g.hw_latency_us, "hardware latency") || !boolean(g.is_multi_context, "multi-context flag") ||
            !count(context_count, MAX_DYNAMIC_CONTEXTS, MIN_CONTEXT, "dynamic context count")) {
            return false;
        }
        g.dynamic_contexts.resize(context_count);
        for (auto &context : g.dynamic_contexts) {
            if (!bytes(context.action_list, MAX_ACTION_LIST_BYTES, "action list")) {
                return false;
            }
        }
        if (!count(network_count, MAX_NETWORKS_PER_GROUP, MIN_NETWORK, "network count")) {
            return false;
        }
        g.networks.resize(network_count);
        for (auto &n : g.networks) {
            if (!network(n)) {
                return false;
            }
        }
        return true;
    }

    // Entry point for the whole body: the group count, then each group, then a requirement that no
    // bytes are left over.
    bool model(ModelDescription &d)
    {
        uint32_t group_count = 0;
        if (!count(group_count, MAX_NETWORK_GROUPS, MIN_GROUP, "network group count")) {
            return false;
        }
        d.network_groups.resize(group_count);
        for (auto &g : d.network_groups) {
            if (!group(g)) {
                return false;
            }
        }
        // A body that parses cleanly but has, say, 3 bytes left is refused with "3 unexpected
        // trailing bytes".
        if (0 != remaining()) {
            return fail(std::to_string(remaining()) + " unexpected trailing bytes");
        }
        return true;
    }

private:
    // On failure m_pos does not move, so the reported offset is that of the field that did not
    // fit.
    bool get(uint64_t &v, size_t n, const char *what)
    {
        if (n > remaining()) {
            return fail(std::string("truncated ") + what);
        }
        v = read_le(m_data + m_pos, n);
        m_pos += n;
        return true;
    }
    // An unsigned field as wide as `v`.
    template <typename T>
    bool unsigned_of_size(T &v, const char *what)
    {
        uint64_t x = 0;
        if (!get(x, sizeof(T), what)) {
            return false;
        }
        // x was built from exactly sizeof(T) bytes, so this narrowing cast loses no bits.
        v = static_cast<T>(x);
        return true;
    }
    // The `length` bytes that follow a length field, at most `max` of them.
    bool take(uint64_t length, uint64_t max, const char *what, const uint8_t *&start)
    {
        // The limit is checked before the remaining bytes, so an oversized length reports the
        // limit even when the body is also short.
        if (length > max) {
            return fail(std::string(what) + " length " + std::to_string(length) + " exceeds " + std::to_string(max));
        }
        if (length > remaining()) {
            return fail(std::string("truncated ") + what);
        }
        // start points into the borrowed buffer; str and bytes copy out of it at once.
        start = m_data + m_pos;
        m_pos += length;
        return true;
    }

    // This buffer is borrowed, not owned: the Reader must not outlive it.
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
    std::string m_error;
};

} // namespace

// Runs the header checks in order: data present, magic, full header, version at offset 4, an
// 8-byte body length at offset 8, and a checksum at offset 16. The body length must be at most
// MAX_BODY_SIZE and exactly equal to the bytes after the header. Only then is the body parsed and
// passed to validated.
Expected<ModelDescription> parse(const uint8_t *data, size_t size, std::string *error)
{
    // Every failure goes through fail_with with KELZO_INVALID_QIM and the caller's error pointer.
    auto fail = [error](const std::string &what) { return fail_with(KELZO_INVALID_QIM, what, error); };

    if ((nullptr == data) || (0 == size)) {
        return fail("empty file");
    }
    // The magic is checked before the header size, so a short file with wrong leading bytes
    // reports bad magic rather than truncation.
    if ((size < sizeof(sim::QIM_MAGIC)) || (0 != std::memcmp(data, sim::QIM_MAGIC, sizeof(sim::QIM_MAGIC)))) {
        return fail("not a model file (bad magic)");
    }
    if (size < sim::QIM_HEADER_SIZE) {
        return fail("truncated header (" + std::to_string(size) + " of " + std::to_string(sim::QIM_HEADER_SIZE) +
                    " bytes)");
    }
    const uint32_t version = static_cast<uint32_t>(read_le(data + 4, 4));
    if (sim::QIM_FORMAT_VERSION != version) {
        return fail("unsupported format version " + std::to_string(version) + " (expected " +
                    std::to_string(sim::QIM_FORMAT_VERSION) + ")");
    }
    const uint64_t body_length = read_le(data + 8, 8);
    // This cannot underflow, because size is already known to be at least the header size.
    const size_t available = size - sim::QIM_HEADER_SIZE;
    if (body_length > MAX_BODY_SIZE) {
        return fail("body length " + std::to_string(body_length) + " exceeds the limit of " +
                    std::to_string(MAX_BODY_SIZE) + " bytes");
    }
    if (body_length > available) {
        return fail("truncated body (" + std::to_string(available) + " of " + std::to_string(body_length) + " bytes)");
    }
    // The match must be exact: with 100 bytes after the header and a body_length of 96, parsing
    // fails with "4 unexpected bytes after the body".
    if (body_length < available) {
        return fail(std::to_string(available - body_length) + " unexpected bytes after the body");
    }
    const uint8_t *body = data + sim::QIM_HEADER_SIZE;
    const uint32_t expected_crc = static_cast<uint32_t>(read_le(data + 16, 4));
    // The checksum is tested before parsing, so corrupted bytes are reported as a mismatch rather
    // than as whichever field they happen to break.
    if (sim::crc32(body, body_length) != expected_crc) {
        return fail("checksum mismatch (file is corrupt)");
    }

    ModelDescription description;
    // The version comes from the header, since the body does not carry it.
    description.version = version;
    Reader reader(body, body_length);
    if (!reader.model(description)) {
        return fail(reader.error());
    }
    return validated(std::move(description), KELZO_INVALID_QIM, error);
}

} // namespace model
} // namespace kelzort
