// Description -> ".qim" bytes. The layout is documented in docs/qim-format.md; qim_parser.cpp reads it back.
#include "kelzort/model_description.hpp"
#include "model/qim_format.hpp"

#include <algorithm>
#include <cstring>

namespace kelzort {
namespace model {

namespace {

// Appends little-endian fields to a growing byte vector. Each method writes the width that the
// matching Reader method in the parser reads.
class Writer final {
public:
    void u8(uint8_t v) { m_out.push_back(v); }
    void u16(uint16_t v) { put(v, 2); }
    void u32(uint32_t v) { put(v, 4); }
    void u64(uint64_t v) { put(v, 8); }
    void f32(float v)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof(bits));
        u32(bits);
    }
    void f64(double v)
    {
        uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof(bits));
        u64(bits);
    }
    void str(const std::string &s)
    {
        // The length field is two bytes, as the parser's str expects, and at most 0xFFFF bytes of
        // the string are written.
        u16(static_cast<uint16_t>(s.size()));
        m_out.insert(m_out.end(), s.begin(),
                     s.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(s.size(), 0xFFFF)));
    }
    void strings(const std::vector<std::string> &list)
    {
        // Writes a four-byte count, then each string with its own two-byte length.
        u32(static_cast<uint32_t>(list.size()));
        for (const auto &s : list) {
            str(s);
        }
    }
    void bytes(const std::vector<uint8_t> &b)
    {
        u32(static_cast<uint32_t>(b.size()));
        m_out.insert(m_out.end(), b.begin(), b.end());
    }
    void shape(const ImageShape &s)
    {
        u32(s.height);
        u32(s.width);
        u32(s.features);
    }
    void format(const Format &f)
    {
        u32(f.type);
        u32(f.order);
        u32(f.flags);
    }
    // The field order matches Reader::stream. The flag byte is 1 and the NMS block follows only
    // when s.nms holds a value; otherwise the flag is 0 and no block is written.
    void stream(const Stream &s)
    {
        str(s.name);
        u8(static_cast<uint8_t>(s.direction));
        u8(s.sys_index);
        shape(s.hw_shape);
        format(s.hw_format);
        f32(s.quant.qp_zp);
        f32(s.quant.qp_scale);
        f32(s.quant.limvals_min);
        f32(s.quant.limvals_max);
        u8(s.nms ? 1 : 0);
        if (s.nms) {
            u32(s.nms->number_of_classes);
            u32(s.nms->max_bboxes_per_class);
            u32(s.nms->bbox_size);
            u32(s.nms->chunks_per_frame);
            u8(s.nms->is_defused ? 1 : 0);
            u32(s.nms->defuse_index);
            u32(s.nms->max_accumulated_mask_size);
        }
        u32(s.frame_size);
        str(s.vstream.name);
        shape(s.vstream.shape);
        format(s.vstream.format);
    }
    std::vector<uint8_t> &out() { return m_out; }

private:
    // Byte i carries bits 8*i to 8*i+7, so put(0x1234, 2) appends 34 12.
    void put(uint64_t v, int n)
    {
        for (int i = 0; i < n; i++) {
            m_out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    }
    std::vector<uint8_t> m_out;
};

} // namespace

std::vector<uint8_t> serialize(const ModelDescription &description)
{
    // The body is built in its own Writer first, because the header carries the body's length and
    // checksum. The header is then written as magic, version, 8-byte length and checksum, in the
    // order parse reads them, and the body is appended after it. No limit is checked here.
    Writer body;
    // The group layout must match Reader::group: name, rate, latency, flag, contexts, then
    // networks with their inputs, outputs and mappings.
    body.u32(static_cast<uint32_t>(description.network_groups.size()));
    for (const auto &g : description.network_groups) {
        body.str(g.name);
        body.f64(g.frame_rate_fps);
        body.u32(g.hw_latency_us);
        body.u8(g.is_multi_context ? 1 : 0);
        body.u32(static_cast<uint32_t>(g.dynamic_contexts.size()));
        for (const auto &context : g.dynamic_contexts) {
            body.bytes(context.action_list);
        }
        body.u32(static_cast<uint32_t>(g.networks.size()));
        for (const auto &n : g.networks) {
            body.str(n.name);
            body.u32(static_cast<uint32_t>(n.inputs.size()));
            for (const auto &s : n.inputs) {
                body.stream(s);
            }
            body.u32(static_cast<uint32_t>(n.outputs.size()));
            for (const auto &s : n.outputs) {
                body.stream(s);
            }
            body.u32(static_cast<uint32_t>(n.name_mappings.size()));
            for (const auto &m : n.name_mappings) {
                body.str(m.vstream_name);
                body.strings(m.stream_names);
                body.strings(m.original_names);
            }
        }
    }

    Writer file;
    for (uint8_t b : sim::QIM_MAGIC) {
        file.u8(b);
    }
    file.u32(description.version);
    file.u64(body.out().size());
    file.u32(sim::crc32(body.out().data(), body.out().size()));
    auto &out = file.out();
    out.insert(out.end(), body.out().begin(), body.out().end());
    // out refers into file's buffer, so std::move hands that buffer over instead of copying it.
    return std::move(out);
}

Expected<std::vector<uint8_t>> serialize_loadable(const ModelDescription &description, std::string *error)
{
    // The loader's own checks, so that a limit lives in one place and the writer can never pass what it refuses.
    auto file = serialize(description);
    // The bytes are returned only if parse accepts them. Otherwise parse's status is returned,
    // with error passed on to it.
    const auto loaded = parse(file.data(), file.size(), error);
    if (!loaded) {
        return loaded.status();
    }
    return file;
}

} // namespace model
} // namespace kelzort
