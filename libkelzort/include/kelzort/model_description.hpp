// What a model file (".qim") describes: network groups, their networks and streams, timing and contexts.
// Plain values; numbers are the small integer codes the runtime records use, so they map straight into them.
#ifndef KELZORT_MODEL_DESCRIPTION_HPP
#define KELZORT_MODEL_DESCRIPTION_HPP

#include "kelzort/expected.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelzort {
namespace model {

// Stream direction codes.
constexpr uint32_t DIRECTION_H2D = 0;
constexpr uint32_t DIRECTION_D2H = 1;

// Format type codes.
constexpr uint32_t FORMAT_TYPE_AUTO = 0;
constexpr uint32_t FORMAT_TYPE_UINT8 = 1;
constexpr uint32_t FORMAT_TYPE_UINT16 = 2;
constexpr uint32_t FORMAT_TYPE_FLOAT32 = 3;

// Format order codes (0..20; YYUV is 15 and NV21 14).
constexpr uint32_t FORMAT_ORDER_AUTO = 0;
constexpr uint32_t FORMAT_ORDER_NHWC = 1;
constexpr uint32_t FORMAT_ORDER_NHCW = 2;
constexpr uint32_t FORMAT_ORDER_FCR = 3;
constexpr uint32_t FORMAT_ORDER_F8CR = 4;
constexpr uint32_t FORMAT_ORDER_NHW = 5;
constexpr uint32_t FORMAT_ORDER_NC = 6;
constexpr uint32_t FORMAT_ORDER_BAYER_RGB = 7;
constexpr uint32_t FORMAT_ORDER_12_BIT_BAYER_RGB = 8;
constexpr uint32_t FORMAT_ORDER_NMS = 9;
constexpr uint32_t FORMAT_ORDER_RGB888 = 10;
constexpr uint32_t FORMAT_ORDER_NCHW = 11;
constexpr uint32_t FORMAT_ORDER_YUY2 = 12;
constexpr uint32_t FORMAT_ORDER_NV12 = 13;
constexpr uint32_t FORMAT_ORDER_NV21 = 14;
constexpr uint32_t FORMAT_ORDER_YYUV = 15;
constexpr uint32_t FORMAT_ORDER_YYVU = 16;
constexpr uint32_t FORMAT_ORDER_RGB4 = 17;
constexpr uint32_t FORMAT_ORDER_I420 = 18;
constexpr uint32_t FORMAT_ORDER_YYYYUV = 19;
constexpr uint32_t FORMAT_ORDER_NMS_WITH_BYTE_MASK = 20;
constexpr uint32_t FORMAT_ORDER_MAX = 20;

// Format flag codes.
constexpr uint32_t FORMAT_FLAGS_NONE = 0;
constexpr uint32_t FORMAT_FLAGS_TRANSPOSED = 2;

// Limits every model file keeps; the parser refuses anything beyond them.
constexpr size_t MAX_NAME_LENGTH = 127; // bytes of text, without the terminating NUL of the records
constexpr size_t MAX_NETWORK_GROUPS = 64;
constexpr size_t MAX_NETWORKS_PER_GROUP = 64;
constexpr size_t MAX_STREAMS_PER_GROUP = 256; // stream indices are 8-bit
constexpr size_t MAX_NAMES_PER_MAPPING = 64;
constexpr size_t MAX_DYNAMIC_CONTEXTS = 255; // context counts are 8-bit
constexpr size_t MAX_ACTION_LIST_BYTES = 64 * 1024;
constexpr uint64_t MAX_FRAME_SIZE = 1ULL << 30;
constexpr uint64_t MAX_BODY_SIZE = 64ULL * 1024 * 1024;
constexpr double MIN_FRAME_RATE = 0.001; // fps, when paced at all (0 is unpaced)
constexpr double MAX_FRAME_RATE = 1000000.0;
constexpr uint32_t MAX_HW_LATENCY_US = 10000000; // 10 s

inline bool is_nms_order(uint32_t order)
{
    return (FORMAT_ORDER_NMS == order) || (FORMAT_ORDER_NMS_WITH_BYTE_MASK == order);
}

struct ImageShape {
    uint32_t height = 0;
    uint32_t width = 0;
    uint32_t features = 0;
};

struct Format {
    uint32_t type = FORMAT_TYPE_AUTO;
    uint32_t order = FORMAT_ORDER_AUTO;
    uint32_t flags = FORMAT_FLAGS_NONE;
};

struct QuantInfo {
    float qp_zp = 0.0f;
    float qp_scale = 1.0f;
    float limvals_min = 0.0f;
    float limvals_max = 0.0f;
};

// Device-side layout of an NMS output.
struct NmsDescription {
    uint32_t number_of_classes = 0;
    uint32_t max_bboxes_per_class = 0;
    uint32_t bbox_size = 0; // bytes of one box as the device writes it
    uint32_t chunks_per_frame = 1;
    bool is_defused = false;
    uint32_t defuse_index = 0;
    uint32_t max_accumulated_mask_size = 0; // for the byte-mask order
};

// The host-side (virtual-stream) view of a stream. For NMS orders the shape holds
// (number_of_classes, max_bboxes_per_class, max_accumulated_mask_size).
struct VStreamDescription {
    std::string name;
    ImageShape shape;
    Format format;
};

struct Stream {
    std::string name;
    uint32_t direction = DIRECTION_H2D;
    uint8_t sys_index = 0; // unique within the network group
    ImageShape hw_shape;
    Format hw_format;
    QuantInfo quant;
    std::optional<NmsDescription> nms; // present exactly for NMS orders
    uint32_t frame_size = 0;           // bytes of one frame as the device transfers it
    VStreamDescription vstream;
};

// One virtual stream and the raw streams and original layer names behind it.
struct NameMapping {
    std::string vstream_name;
    std::vector<std::string> stream_names;
    std::vector<std::string> original_names;
};

struct Network {
    std::string name; // e.g. "group/net"
    std::vector<Stream> inputs;
    std::vector<Stream> outputs;
    std::vector<NameMapping> name_mappings;
};

struct DynamicContext {
    std::vector<uint8_t> action_list; // opaque action-list bytes, may be empty
};

struct NetworkGroup {
    std::string name;
    double frame_rate_fps = 0.0; // 0 = as fast as possible
    uint32_t hw_latency_us = 0;
    bool is_multi_context = false;
    std::vector<DynamicContext> dynamic_contexts;
    std::vector<Network> networks;
};

struct ModelDescription {
    uint32_t version = 1;
    std::vector<NetworkGroup> network_groups;
};

// The functions below are not exported from libkelzort.so: the composer and the tests link the runtime's objects.

// Bytes of one element of a format type; 0 for AUTO or an unknown code.
uint32_t format_type_size(uint32_t type);

// Bytes of one device frame for a stream's hardware shape, format and NMS layout.
// Fails with KELZO_INVALID_ARGUMENT when the combination is not valid or the size exceeds MAX_FRAME_SIZE.
Expected<uint32_t> compute_hw_frame_size(const ImageShape &shape, const Format &format,
                                         const std::optional<NmsDescription> &nms);

// Bytes of one host (virtual-stream) frame of that shape in a resolved type and order; an NMS order reads the
// shape as classes, boxes per class and mask size. Saturates far above MAX_FRAME_SIZE instead of wrapping.
uint64_t compute_host_frame_size(const ImageShape &shape, uint32_t type, uint32_t order);

// Checks every limit and cross-reference of a description; on failure returns KELZO_INVALID_QIM and,
// when error is given, a one-line reason.
kelzo_status validate(const ModelDescription &description, std::string *error = nullptr);

// The whole ".qim" file (header and body) for a description, whatever it holds.
std::vector<uint8_t> serialize(const ModelDescription &description);

// The file serialize() makes, once parse() accepts it: a file that the loader would refuse (an invalid
// description, a body beyond MAX_BODY_SIZE) fails with KELZO_INVALID_QIM and, when error is given, parse()'s reason.
Expected<std::vector<uint8_t>> serialize_loadable(const ModelDescription &description, std::string *error = nullptr);

// Parses a whole ".qim" file. On failure returns KELZO_INVALID_QIM and, when error is given, a one-line reason.
Expected<ModelDescription> parse(const uint8_t *data, size_t size, std::string *error = nullptr);

// Reads the readable JSON description the composer takes; fills in frame sizes, stream indices and
// default virtual streams and name mappings. On failure returns KELZO_INVALID_ARGUMENT and, when error is
// given, a one-line reason naming the offending element.
Expected<ModelDescription> from_json(const std::string &json_text, std::string *error = nullptr);

} // namespace model
} // namespace kelzort

#endif
