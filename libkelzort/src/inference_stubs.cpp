// Placeholders for the inference path while it is being built.
#include "kelzort/kelzort.hpp"
#include "sim_device.hpp"

namespace kelzort {

Expected<std::unique_ptr<VDevice>> VDevice::create(const kelzo_vdevice_params_t &) { return KELZO_NOT_IMPLEMENTED; }
Expected<std::unique_ptr<VDevice>> VDevice::create() { return KELZO_NOT_IMPLEMENTED; }
Expected<std::unique_ptr<VDevice>> VDevice::create(const std::vector<std::string> &) { return KELZO_NOT_IMPLEMENTED; }

extern "C" kelzo_status kelzo_init_vdevice_params(kelzo_vdevice_params_t *) { return KELZO_NOT_IMPLEMENTED; }
extern "C" kelzo_status kelzo_init_configure_params(kelzo_qim, kelzo_stream_interface_t, kelzo_configure_params_t *)
{
    return KELZO_NOT_IMPLEMENTED;
}

Expected<std::vector<kelzo_network_group_info_t>> Qim::get_network_groups_infos() const { return KELZO_NOT_IMPLEMENTED; }
Expected<std::vector<kelzo_network_info_t>> Qim::get_network_infos(const std::string &) const { return KELZO_NOT_IMPLEMENTED; }
Expected<std::vector<kelzo_stream_info_t>> Qim::get_input_stream_infos(const std::string &) const { return KELZO_NOT_IMPLEMENTED; }
Expected<std::vector<kelzo_stream_info_t>> Qim::get_output_stream_infos(const std::string &) const { return KELZO_NOT_IMPLEMENTED; }
Expected<std::vector<kelzo_stream_info_t>> Qim::get_all_stream_infos(const std::string &) const { return KELZO_NOT_IMPLEMENTED; }
Expected<std::vector<kelzo_vstream_info_t>> Qim::get_input_vstream_infos(const std::string &) const { return KELZO_NOT_IMPLEMENTED; }
Expected<std::vector<kelzo_vstream_info_t>> Qim::get_output_vstream_infos(const std::string &) const { return KELZO_NOT_IMPLEMENTED; }
Expected<std::vector<kelzo_vstream_info_t>> Qim::get_all_vstream_infos(const std::string &) const { return KELZO_NOT_IMPLEMENTED; }
Expected<std::vector<std::string>> Qim::get_sorted_output_names(const std::string &) const { return KELZO_NOT_IMPLEMENTED; }
Expected<double> Qim::get_bottleneck_fps(const std::string &) const { return KELZO_NOT_IMPLEMENTED; }
Expected<std::vector<std::string>> Qim::get_stream_names_from_vstream_name(const std::string &, const std::string &) const { return KELZO_NOT_IMPLEMENTED; }
Expected<std::vector<std::string>> Qim::get_vstream_names_from_stream_name(const std::string &, const std::string &) const { return KELZO_NOT_IMPLEMENTED; }
Expected<std::string> Qim::get_vstream_name_from_original_name(const std::string &, const std::string &) const { return KELZO_NOT_IMPLEMENTED; }
Expected<std::vector<std::string>> Qim::get_original_names_from_vstream_name(const std::string &, const std::string &) const { return KELZO_NOT_IMPLEMENTED; }
Expected<NetworkGroupsParamsMap> Qim::create_configure_params(kelzo_stream_interface_t) { return KELZO_NOT_IMPLEMENTED; }
Expected<NetworkGroupsParamsMap> Qim::create_configure_params_mipi_input(kelzo_stream_interface_t, const kelzo_mipi_input_stream_params_t &) { return KELZO_NOT_IMPLEMENTED; }

uint32_t KelzoRTCommon::get_nms_host_frame_size(const kelzo_nms_shape_t &, const kelzo_format_t &) { return 0; }
uint32_t KelzoRTCommon::get_frame_size(const kelzo_vstream_info_t &, kelzo_format_t) { return 0; }
uint32_t KelzoRTCommon::get_frame_size(const kelzo_stream_info_t &, kelzo_transform_params_t) { return 0; }
std::string KelzoRTCommon::get_format_type_str(const kelzo_format_type_t &) { return "UNKNOWN"; }
std::string KelzoRTCommon::get_format_order_str(const kelzo_format_order_t &) { return "UNKNOWN"; }
std::string KelzoRTCommon::get_device_arch_str(const kelzo_device_architecture_e &) { return "UNKNOWN"; }

PipelineElement::PipelineElement(const std::string &name, size_t, size_t) : m_name(name) {}
std::string PipelineElement::description() const { return m_name; }

namespace sim {
struct FrameConverter {};
class InputVStreamImpl {};
class OutputVStreamImpl {};

Expected<kelzo_stream_interface_t> SimDevice::get_default_streams_interface() const { return KELZO_NOT_IMPLEMENTED; }
Expected<NetworkGroupsParamsMap> SimDevice::create_configure_params(Qim &) const { return KELZO_NOT_IMPLEMENTED; }
Expected<ConfiguredNetworkGroupVector> SimDevice::configure(Qim &, const NetworkGroupsParamsMap &) { return KELZO_NOT_IMPLEMENTED; }
} // namespace sim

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

Expected<std::vector<InputVStream>> VStreamsBuilder::create_input_vstreams(ConfiguredNetworkGroup &, const std::map<std::string, kelzo_vstream_params_t> &) { return KELZO_NOT_IMPLEMENTED; }
Expected<std::vector<OutputVStream>> VStreamsBuilder::create_output_vstreams(ConfiguredNetworkGroup &, const std::map<std::string, kelzo_vstream_params_t> &) { return KELZO_NOT_IMPLEMENTED; }
Expected<std::pair<std::vector<InputVStream>, std::vector<OutputVStream>>> VStreamsBuilder::create_vstreams(ConfiguredNetworkGroup &, bool, kelzo_format_type_t, const std::string &) { return KELZO_NOT_IMPLEMENTED; }

} // namespace kelzort
