// Placeholders for the inference path while it is being built.
#include "kelzort/kelzort.hpp"
#include "sim_device.hpp"

namespace kelzort {





// Only the name is kept; both size arguments are ignored, and description returns that name.
PipelineElement::PipelineElement(const std::string &name, size_t, size_t) : m_name(name) {}
std::string PipelineElement::description() const { return m_name; }

namespace sim {
// Empty definitions of these sim types.
struct FrameConverter {};
class InputVStreamImpl {};
class OutputVStreamImpl {};

} // namespace sim

// Both transform contexts fail creation with not implemented, fail transform likewise and report
// frame sizes of 0.
Expected<std::unique_ptr<InputTransformContext>> InputTransformContext::create(const kelzo_stream_info_t &, const kelzo_transform_params_t &) { return KELZO_NOT_IMPLEMENTED; }
InputTransformContext::~InputTransformContext() = default;
kelzo_status InputTransformContext::transform(const MemoryView, MemoryView) { return KELZO_NOT_IMPLEMENTED; }
size_t InputTransformContext::get_src_frame_size() const { return 0; }
size_t InputTransformContext::get_dst_frame_size() const { return 0; }
Expected<std::unique_ptr<OutputTransformContext>> OutputTransformContext::create(const kelzo_stream_info_t &, const kelzo_transform_params_t &) { return KELZO_NOT_IMPLEMENTED; }
OutputTransformContext::~OutputTransformContext() = default;
kelzo_status OutputTransformContext::transform(const MemoryView, MemoryView) { return KELZO_NOT_IMPLEMENTED; }
size_t OutputTransformContext::get_src_frame_size() const { return 0; }
size_t OutputTransformContext::get_dst_frame_size() const { return 0; }

// Defines the move operations, the destructor and the getters of a vstream class. Getters return
// 0, empty maps, null or a reference to a function-local static default. Each class expanded here
// has its own statics, shared by all of its objects.
#define VSTREAM_STUBS(C)                                                                                      \
    C::C(C &&) noexcept = default;                                                                            \
    C &C::operator=(C &&) noexcept = default;                                                                 \
    C::~C() = default;                                                                                        \
    size_t C::get_frame_size() const { return 0; }                                                           \
    const kelzo_vstream_info_t &C::get_info() const { static kelzo_vstream_info_t info{}; return info; }      \
    const kelzo_format_t &C::get_user_buffer_format() const { static kelzo_format_t f{}; return f; }          \
    const std::string &C::name() const { static std::string s; return s; }                                    \
    const std::string &C::network_name() const { static std::string s; return s; }                            \
    const std::vector<PipelineElementPtr> &C::get_pipeline() const { static std::vector<PipelineElementPtr> p; return p; } \
    std::map<std::string, AccumulatorPtr> C::get_fps_accumulators() const { return {}; }                      \
    std::map<std::string, AccumulatorPtr> C::get_latency_accumulators() const { return {}; }                  \
    std::map<std::string, std::vector<AccumulatorPtr>> C::get_queue_size_accumulators() const { return {}; }  \
    AccumulatorPtr C::get_pipeline_latency_accumulator() const { return nullptr; }
VSTREAM_STUBS(InputVStream)
VSTREAM_STUBS(OutputVStream)
kelzo_status InputVStream::write(const MemoryView &) { return KELZO_NOT_IMPLEMENTED; }
kelzo_status InputVStream::flush() { return KELZO_NOT_IMPLEMENTED; }
kelzo_status OutputVStream::read(MemoryView) { return KELZO_NOT_IMPLEMENTED; }
kelzo_status OutputVStream::set_nms_score_threshold(float) { return KELZO_NOT_IMPLEMENTED; }
kelzo_status OutputVStream::set_nms_iou_threshold(float) { return KELZO_NOT_IMPLEMENTED; }
kelzo_status OutputVStream::set_nms_max_proposals_per_class(uint32_t) { return KELZO_NOT_IMPLEMENTED; }
kelzo_status OutputVStream::set_nms_max_accumulated_mask_size(uint32_t) { return KELZO_NOT_IMPLEMENTED; }

// Every builder returns not implemented, so InferVStreams::create fails with that status before
// any vstream exists.
Expected<std::vector<InputVStream>> VStreamsBuilder::create_input_vstreams(ConfiguredNetworkGroup &, const std::map<std::string, kelzo_vstream_params_t> &) { return KELZO_NOT_IMPLEMENTED; }
Expected<std::vector<OutputVStream>> VStreamsBuilder::create_output_vstreams(ConfiguredNetworkGroup &, const std::map<std::string, kelzo_vstream_params_t> &) { return KELZO_NOT_IMPLEMENTED; }
Expected<std::pair<std::vector<InputVStream>, std::vector<OutputVStream>>> VStreamsBuilder::create_vstreams(ConfiguredNetworkGroup &, bool, kelzo_format_type_t, const std::string &) { return KELZO_NOT_IMPLEMENTED; }

} // namespace kelzort
