// Infer models and their edges.
#include "kelzort/kelzort_common.hpp"
#include "kelzort/vdevice.hpp"
#include "sim/frames/sim_infer_model.hpp"
#include "sim/frames/sim_infer_pipeline.hpp"

namespace kelzort {
namespace sim {

namespace {
// The user format starts as the device format with its flags cleared.
kelzo_format_t initial_format(const kelzo_vstream_info_t &info)
{
    kelzo_format_t format = info.format;
    format.flags = KELZO_FORMAT_FLAGS_NONE;
    return format;
}

// The edge of that name; "" stands for the only edge (2 when there are several), an unknown name gives 61.
Expected<InferModel::InferStream> find_edge(const std::vector<InferModel::InferStream> &edges, const std::string *name)
{
    // Without a name, the lookup succeeds only when there is exactly one edge.
    if (nullptr == name) {
        if (1 != edges.size()) {
            return KELZO_INVALID_ARGUMENT;
        }
        return edges.front();
    }
    for (const auto &edge : edges) {
        if (edge.name() == *name) {
            return edge;
        }
    }
    return KELZO_NOT_FOUND;
}

// The model's only group for "", else the named one.
Expected<std::string> resolve_group_name(const Qim &qim, const std::string &name)
{
    // An empty name is accepted only when the model has exactly one network group.
    if (name.empty()) {
        const auto names = qim.get_network_groups_names();
        if (1 != names.size()) {
            return KELZO_INVALID_ARGUMENT;
        }
        return names.front();
    }
    // A named group must exist in the model.
    if (nullptr == qim.find_network_group(name)) {
        return KELZO_NOT_FOUND;
    }
    return std::string(name);
}

// Runs the change under the edge's mutex, so setters cannot interleave with format() or
// nms_settings() reads.
template <typename Change>
void change_edge(InferEdgeState &edge, Change change)
{
    std::lock_guard<std::mutex> lock(edge.mutex);
    change(edge);
}
} // namespace

InferEdgeState::InferEdgeState(const kelzo_vstream_info_t &vstream_info, bool input)
    : info(vstream_info), name(vstream_info.name), is_input(input), user_format(initial_format(vstream_info))
{}

kelzo_format_t InferEdgeState::format() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return user_format;
}

// Uses the current user format, so set_format_type or set_format_order changes the reported size.
size_t InferEdgeState::frame_size() const { return KelzoRTCommon::get_frame_size(info, format()); }

// Decided by the device format order, not the user order.
bool InferEdgeState::is_nms() const { return model::is_nms_order(info.format.order); }

NmsSettings InferEdgeState::nms_settings() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return nms;
}

// A failed model status is passed on unchanged. The group is resolved before vstream infos are
// fetched. For each edge the state, the stream and the name are appended together, so index i
// refers to the same edge in all three vectors.
Expected<std::shared_ptr<InferModel>> make_infer_model(std::shared_ptr<VDeviceLink> vdevice, Expected<Qim> qim,
                                                       const std::string &network_group_name)
{
    if (!qim) {
        return qim.status();
    }
    auto state = std::make_shared<InferModelState>();
    state->vdevice = std::move(vdevice);
    state->qim = std::make_shared<Qim>(qim.release());
    auto group_name = resolve_group_name(*state->qim, network_group_name);
    if (!group_name) {
        return group_name.status();
    }
    state->group_name = group_name.release();
    auto inputs = state->qim->get_input_vstream_infos(state->group_name);
    auto outputs = state->qim->get_output_vstream_infos(state->group_name);
    if (!inputs || !outputs) {
        // When both lookups fail, the input failure is reported.
        return inputs ? outputs.status() : inputs.status();
    }
    for (const auto &info : *inputs) {
        state->input_edges.push_back(std::make_shared<InferEdgeState>(info, true));
        state->inputs.push_back(InferModel::InferStream(state->input_edges.back()));
        state->input_names.emplace_back(info.name);
    }
    for (const auto &info : *outputs) {
        state->output_edges.push_back(std::make_shared<InferEdgeState>(info, false));
        state->outputs.push_back(InferModel::InferStream(state->output_edges.back()));
        state->output_names.emplace_back(info.name);
    }
    return std::make_shared<InferModel>(std::move(state));
}

} // namespace sim

const std::string &InferModel::InferStream::name() const { return m_edge->name; }
size_t InferModel::InferStream::get_frame_size() const { return m_edge->frame_size(); }
kelzo_format_t InferModel::InferStream::format() const { return m_edge->format(); }
bool InferModel::InferStream::is_nms() const { return m_edge->is_nms(); }
// Always a vector with the edge's single quant info.
std::vector<kelzo_quant_info_t> InferModel::InferStream::get_quant_infos() const { return {m_edge->info.quant_info}; }

// Non-NMS edges report the vstream shape unchanged.
kelzo_3d_image_shape_t InferModel::InferStream::shape() const
{
    if (!is_nms()) {
        return m_edge->info.shape;
    }
    // An NMS frame is one row of values on the host.
    const auto format = m_edge->format();
    // A 2040-byte float32 NMS frame gives 2040 / 4 = 510 elements, reported as {1, 1, 510}.
    const auto elements = get_frame_size() / KelzoRTCommon::get_format_data_bytes(format);
    return kelzo_3d_image_shape_t{1, 1, static_cast<uint32_t>(elements)};
}

Expected<kelzo_nms_shape_t> InferModel::InferStream::get_nms_shape() const
{
    // Defined only for NMS edges.
    if (!is_nms()) {
        return KELZO_INVALID_OPERATION;
    }
    return m_edge->info.nms_shape;
}

void InferModel::InferStream::set_format_type(kelzo_format_type_t type)
{
    sim::change_edge(*m_edge, [type](sim::InferEdgeState &edge) {
        // AUTO resets the type to the device type instead of storing AUTO.
        edge.user_format.type = (KELZO_FORMAT_TYPE_AUTO == type) ? edge.info.format.type : type;
    });
}

void InferModel::InferStream::set_format_order(kelzo_format_order_t order)
{
    sim::change_edge(*m_edge, [order](sim::InferEdgeState &edge) {
        // AUTO resets the order to the device order.
        edge.user_format.order = (KELZO_FORMAT_ORDER_AUTO == order) ? edge.info.format.order : order;
    });
}

void InferModel::InferStream::set_nms_score_threshold(float threshold)
{
    sim::change_edge(*m_edge, [threshold](sim::InferEdgeState &edge) {
        // Each NMS setter also sets a has_ flag, so an explicit value, even zero, can be told
        // apart from one never set.
        edge.nms.has_score_threshold = true;
        edge.nms.score_threshold = threshold;
    });
}

void InferModel::InferStream::set_nms_iou_threshold(float threshold)
{
    sim::change_edge(*m_edge, [threshold](sim::InferEdgeState &edge) {
        edge.nms.has_iou_threshold = true;
        edge.nms.iou_threshold = threshold;
    });
}

void InferModel::InferStream::set_nms_max_proposals_per_class(uint32_t max_proposals_per_class)
{
    sim::change_edge(*m_edge, [max_proposals_per_class](sim::InferEdgeState &edge) {
        edge.nms.has_max_proposals = true;
        edge.nms.max_proposals_per_class = max_proposals_per_class;
    });
}

void InferModel::InferStream::set_nms_max_accumulated_mask_size(uint32_t max_accumulated_mask_size)
{
    sim::change_edge(*m_edge, [max_accumulated_mask_size](sim::InferEdgeState &edge) {
        edge.nms.has_max_mask_size = true;
        edge.nms.max_accumulated_mask_size = max_accumulated_mask_size;
    });
}

InferModel::InferModel(std::shared_ptr<sim::InferModelState> state) : m_state(std::move(state)) {}
InferModel::~InferModel() = default;

const std::string &InferModel::get_network_group_name() const { return m_state->group_name; }
const std::vector<std::string> &InferModel::get_input_names() const { return m_state->input_names; }
const std::vector<std::string> &InferModel::get_output_names() const { return m_state->output_names; }
const std::vector<InferModel::InferStream> &InferModel::inputs() const { return m_state->inputs; }
const std::vector<InferModel::InferStream> &InferModel::outputs() const { return m_state->outputs; }
// Succeeds only when the model has exactly one input; output() follows the same rule.
Expected<InferModel::InferStream> InferModel::input() { return sim::find_edge(m_state->inputs, nullptr); }
Expected<InferModel::InferStream> InferModel::input(const std::string &name)
{
    return sim::find_edge(m_state->inputs, &name);
}
Expected<InferModel::InferStream> InferModel::output() { return sim::find_edge(m_state->outputs, nullptr); }
Expected<InferModel::InferStream> InferModel::output(const std::string &name)
{
    return sim::find_edge(m_state->outputs, &name);
}

// These settings are stored under the model mutex and read into the configure parameters by
// configure.
void InferModel::set_batch_size(uint16_t batch_size)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->batch_size = batch_size;
}

void InferModel::set_power_mode(kelzo_power_mode_t power_mode)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->power_mode = power_mode;
}

void InferModel::set_hw_latency_measurement_flags(kelzo_latency_measurement_flags_t latency)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->latency = latency;
}

// The model mutex is taken while the link mutex is held; the two must keep this nesting.
// Configures only the resolved group, then builds a pipeline over the first configured group and
// the shared edge states.
Expected<ConfiguredInferModel> InferModel::configure()
{
    ConfiguredNetworkGroupVector groups;
    {
        // The link's lock keeps the virtual device from going while it configures.
        std::lock_guard<std::mutex> link_lock(m_state->vdevice->mutex);
        auto *vdevice = m_state->vdevice->vdevice;
        if (nullptr == vdevice) {
            // The link holds no virtual device.
            return KELZO_INTERNAL_FAILURE;
        }
        auto params = vdevice->create_configure_params(*m_state->qim, m_state->group_name);
        if (!params) {
            return params.status();
        }
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            params->batch_size = m_state->batch_size;
            params->power_mode = m_state->power_mode;
            params->latency = m_state->latency;
        }
        auto configured = vdevice->configure(*m_state->qim, {{m_state->group_name, *params}});
        if (!configured) {
            return configured.status();
        }
        groups = configured.release();
    }
    // A configured group that is not the sim type is reported as an internal failure.
    auto group = std::dynamic_pointer_cast<sim::SimConfiguredNetworkGroup>(groups.at(0));
    if (!group) {
        return KELZO_INTERNAL_FAILURE;
    }
    auto pipeline = sim::InferPipeline::create(std::move(group), m_state->input_edges, m_state->output_edges);
    if (!pipeline) {
        return pipeline.status();
    }
    return ConfiguredInferModel(pipeline.release());
}

} // namespace kelzort
