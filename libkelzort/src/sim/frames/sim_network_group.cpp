/*
 * Simulates a configured network group: it builds one simulated input and output stream per stream
 * of a shared core, answers info and stream queries by selecting networks from the model, and
 * tracks activation through a slot that may be shared with other groups. configure_network_groups
 * checks the device's fault rule and the requested names, then makes one group per selected model
 * group. activate runs its checks in a fixed order and returns a handle whose destruction calls
 * deactivate. shutdown and the destructor go through abort, which stops the core and then ends
 * pending asynchronous transfers. In a forked child whose core is inherited, activate, shutdown
 * and the scheduler settings return KELZO_INTERNAL_FAILURE, and the destructor abandons the core
 * and streams instead of stopping them.
 */
#include "sim/frames/sim_network_group.hpp"

#include "model/model_infos.hpp"
#include "state/faults.hpp"
#include "state/journal.hpp"
#include "support/fork_generation.hpp"

#include <set>

namespace kelzort {
namespace sim {

namespace {
// The handle activate returns; destroying it deactivates the group, so an activation lasts as long
// as its handle, and its shared_ptr keeps the group alive at least that long.
class SimActivatedNetworkGroup final : public ActivatedNetworkGroup {
public:
    explicit SimActivatedNetworkGroup(std::shared_ptr<SimConfiguredNetworkGroup> group) : m_group(std::move(group)) {}
    // deactivate clears the core's active flag, releases the slot and journals the change.
    ~SimActivatedNetworkGroup() override { m_group->deactivate(); }

    const std::string &get_network_group_name() const override { return m_group->get_name(); }
    // Fixed answers: no invalid frames are counted, and every intermediate buffer key gives
    // KELZO_NOT_FOUND.
    uint32_t get_invalid_frames_count() override { return 0; }
    Expected<Buffer> get_intermediate_buffer(const IntermediateBufferKey &) override { return KELZO_NOT_FOUND; }

private:
    std::shared_ptr<SimConfiguredNetworkGroup> m_group;
};

// Fractional milliseconds since `start`; for example, 1500 microseconds gives 1.5.
double elapsed_ms(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The infos of the selected networks' streams, or why no network was selected.
template <typename Info>
Expected<std::vector<Info>> infos_of(const Expected<std::vector<const model::Network *>> &selected,
                                     StreamSelection selection,
                                     std::vector<Info> (*infos)(const std::vector<const model::Network *> &,
                                                                StreamSelection))
{
    // A failed selection, such as an unknown network name, passes its status through instead of
    // yielding an empty info list.
    if (!selected) {
        return selected.status();
    }
    return infos(*selected, selection);
}

// References to the streams that `keep` accepts, in the group's order.
template <typename RefVector, typename Stream, typename Keep>
RefVector stream_refs(const std::vector<std::unique_ptr<Stream>> &streams, Keep keep)
{
    // The predicate decides membership, and the loop keeps the streams' construction order, which
    // follows the core's stream indices.
    RefVector refs;
    for (const auto &stream : streams) {
        if (keep(*stream)) {
            // As the public type: the vector's code, exported with it, then names no internal class.
            refs.emplace_back(static_cast<typename RefVector::value_type::type &>(*stream));
        }
    }
    return refs;
}

// A linear search returning the first stream with that name; nullptr when none matches, which the
// public getters turn into KELZO_NOT_FOUND.
template <typename Stream>
Stream *find_named(const std::vector<std::unique_ptr<Stream>> &streams, const std::string &name)
{
    for (const auto &stream : streams) {
        if (stream->name() == name) {
            return stream.get();
        }
    }
    return nullptr;
}

// Accepts the streams that belong to one of `networks`.
auto in_networks(const std::vector<const model::Network *> &networks)
{
    // The names are moved into the lambda, so it owns its set and stays usable after `networks` is
    // gone; the generic parameter lets one predicate serve both input and output streams.
    std::set<std::string> names;
    for (const auto *network : networks) {
        names.insert(network->name);
    }
    return [names = std::move(names)](const auto &stream) { return names.count(stream.network_name()) > 0; };
}
} // namespace

// Ethernet and integrated devices get their own interface; any other device type falls back to
// PCIe.
kelzo_stream_interface_t default_stream_interface(const DeviceDescription &device)
{
    switch (device.type) {
    case Device::ETH:
        return KELZO_STREAM_INTERFACE_ETH;
    case Device::INTEGRATED:
        return KELZO_STREAM_INTERFACE_INTEGRATED;
    default:
        return KELZO_STREAM_INTERFACE_PCIE;
    }
}

// The core is built from the member copy m_group, and every stream below keeps a reference to
// *m_core, which is why the destructor stops the core before the members go.
SimConfiguredNetworkGroup::SimConfiguredNetworkGroup(const model::NetworkGroup &group,
                                                     const ConfigureNetworkParams &params,
                                                     const DeviceDescription &device,
                                                     std::shared_ptr<ActivationSlot> slot, bool scheduled,
                                                     kelzo_stream_interface_t stream_interface,
                                                     std::shared_ptr<DeviceTurns> turns)
    : m_group(group), m_params(params), m_device(device), m_slot(std::move(slot)), m_scheduled(scheduled),
      m_interface(stream_interface), m_core(std::make_unique<GroupCore>(m_group, scheduled, std::move(turns))),
      m_activation_time(RunningAccumulator::create("activation_time_ms")),
      m_deactivation_time(RunningAccumulator::create("deactivation_time_ms"))
{
    // The fault rules are read once from the device and given to every stream. Stream i serves
    // core index i and is named after the network that owns it; it is asynchronous only if its
    // configure params carry the ASYNC flag.
    const auto faults = StreamFaults::of(m_device);
    for (size_t i = 0; i < m_core->inputs_count(); i++) {
        const auto &network = m_group.networks[m_core->input_network(i)];
        const auto async = is_async_stream(m_core->input_description(i).name);
        m_inputs.push_back(std::make_unique<SimInputStream>(*m_core, i, network.name, m_interface, faults, async));
    }
    for (size_t o = 0; o < m_core->outputs_count(); o++) {
        const auto &network = m_group.networks[m_core->output_network(o)];
        const auto async = is_async_stream(m_core->output_description(o).name);
        m_outputs.push_back(std::make_unique<SimOutputStream>(*m_core, o, network.name, m_interface, faults, async));
    }
}

SimConfiguredNetworkGroup::~SimConfiguredNetworkGroup()
{
    if (m_core->inherited()) {
        // In a forked child: the core's and the streams' threads, and the locks they held, are the parent's.
        support::abandon(std::move(m_core));
        support::abandon(std::move(m_inputs));
        support::abandon(std::move(m_outputs));
        return;
    }
    // Pending transfers complete with 63 and the core's threads stop before the streams that refer to it go.
    abort();
    // The core is released here, inside the body, right after abort has stopped its threads.
    m_core.reset();
}

// Nothing happens in a forked child. Otherwise the core is shut down first, then each stream's
// pending asynchronous transfers end, inputs before outputs.
void SimConfiguredNetworkGroup::abort()
{
    if (m_core->inherited()) {
        return;
    }
    m_core->shutdown();
    abort_async_transfers();
}

// A stream with no entry in the configure params counts as synchronous.
bool SimConfiguredNetworkGroup::is_async_stream(const std::string &name) const
{
    const auto found = m_params.stream_params_by_name.find(name);
    return (found != m_params.stream_params_by_name.end()) && (0 != (found->second.flags & KELZO_STREAM_FLAGS_ASYNC));
}

void SimConfiguredNetworkGroup::abort_async_transfers()
{
    for (auto &stream : m_inputs) {
        stream->abort_async_transfers();
    }
    for (auto &stream : m_outputs) {
        stream->abort_async_transfers();
    }
}

// An empty selection becomes KELZO_NOT_FOUND, so the queries built on this report an error rather
// than an empty result.
Expected<std::vector<const model::Network *>> SimConfiguredNetworkGroup::networks(const std::string &network_name) const
{
    auto selected = select_networks(m_group, network_name);
    if (selected.empty()) {
        return KELZO_NOT_FOUND;
    }
    return selected;
}

// Lists every network of the group, whatever name a caller might use elsewhere; it cannot fail.
Expected<std::vector<kelzo_network_info_t>> SimConfiguredNetworkGroup::get_network_infos() const
{
    std::vector<kelzo_network_info_t> infos;
    for (const auto &network : m_group.networks) {
        infos.push_back(make_network_info(network));
    }
    return infos;
}

// The four info getters differ only in the selection and the info function that infos_of applies
// to the selected networks.
Expected<std::vector<kelzo_stream_info_t>> SimConfiguredNetworkGroup::get_all_stream_infos(
    const std::string &network_name) const
{
    return infos_of(networks(network_name), StreamSelection::ALL, stream_infos);
}

Expected<std::vector<kelzo_vstream_info_t>> SimConfiguredNetworkGroup::get_input_vstream_infos(
    const std::string &network_name) const
{
    return infos_of(networks(network_name), StreamSelection::INPUTS, vstream_infos);
}

Expected<std::vector<kelzo_vstream_info_t>> SimConfiguredNetworkGroup::get_output_vstream_infos(
    const std::string &network_name) const
{
    return infos_of(networks(network_name), StreamSelection::OUTPUTS, vstream_infos);
}

Expected<std::vector<kelzo_vstream_info_t>> SimConfiguredNetworkGroup::get_all_vstream_infos(
    const std::string &network_name) const
{
    return infos_of(networks(network_name), StreamSelection::ALL, vstream_infos);
}

Expected<std::vector<std::string>> SimConfiguredNetworkGroup::get_sorted_output_names() const
{
    return sorted_output_names(m_group);
}

// An unknown vstream name, or one with no streams, gives KELZO_NOT_FOUND rather than an empty
// list.
Expected<std::vector<std::string>> SimConfiguredNetworkGroup::get_stream_names_from_vstream_name(
    const std::string &vstream_name) const
{
    auto names = stream_names_of_vstream(m_group, vstream_name);
    if (names.empty()) {
        return KELZO_NOT_FOUND;
    }
    return names;
}

Expected<std::vector<std::string>> SimConfiguredNetworkGroup::get_vstream_names_from_stream_name(
    const std::string &stream_name) const
{
    // An empty mapping is likewise reported as KELZO_NOT_FOUND.
    auto names = vstream_names_of_stream(m_group, stream_name);
    if (names.empty()) {
        return KELZO_NOT_FOUND;
    }
    return names;
}

InputStreamRefVector SimConfiguredNetworkGroup::get_input_streams()
{
    // Accepts every stream, so the refs come in the group's order.
    return stream_refs<InputStreamRefVector>(m_inputs, [](const auto &) { return true; });
}

OutputStreamRefVector SimConfiguredNetworkGroup::get_output_streams()
{
    return stream_refs<OutputStreamRefVector>(m_outputs, [](const auto &) { return true; });
}

InputStreamRefVector SimConfiguredNetworkGroup::get_input_streams_by_interface(
    kelzo_stream_interface_t stream_interface)
{
    // No matching stream gives an empty vector, not an error.
    return stream_refs<InputStreamRefVector>(
        m_inputs, [stream_interface](const auto &stream) { return stream.get_interface() == stream_interface; });
}

// Unlike the interface filter, an unknown network name is an error here; a known one keeps only
// streams whose network_name is among the selected networks.
Expected<InputStreamRefVector> SimConfiguredNetworkGroup::get_network_input_streams(const std::string &network_name)
{
    auto selected = networks(network_name);
    if (!selected) {
        return selected.status();
    }
    return stream_refs<InputStreamRefVector>(m_inputs, in_networks(*selected));
}

Expected<OutputStreamRefVector> SimConfiguredNetworkGroup::get_network_output_streams(const std::string &network_name)
{
    auto selected = networks(network_name);
    if (!selected) {
        return selected.status();
    }
    return stream_refs<OutputStreamRefVector>(m_outputs, in_networks(*selected));
}

SimInputStream *SimConfiguredNetworkGroup::find_input(const std::string &name) { return find_named(m_inputs, name); }

SimOutputStream *SimConfiguredNetworkGroup::find_output(const std::string &name) { return find_named(m_outputs, name); }

Expected<std::reference_wrapper<InputStream>> SimConfiguredNetworkGroup::get_input_stream_by_name(
    const std::string &name)
{
    auto *stream = find_input(name);
    if (nullptr == stream) {
        return KELZO_NOT_FOUND;
    }
    // Cast to the public base before wrapping, matching the declared return type.
    return std::ref(static_cast<InputStream &>(*stream));
}

Expected<std::reference_wrapper<OutputStream>> SimConfiguredNetworkGroup::get_output_stream_by_name(
    const std::string &name)
{
    auto *stream = find_output(name);
    if (nullptr == stream) {
        return KELZO_NOT_FOUND;
    }
    return std::ref(static_cast<OutputStream &>(*stream));
}

// One entry per vstream of the selected networks, keyed by vstream name, all with the same params:
// order AUTO, the quantized flag from `quantized`, stats off, and the other fields zeroed by the
// `{}` initialisation. If a name repeats, emplace keeps the first entry.
Expected<std::map<std::string, kelzo_vstream_params_t>> SimConfiguredNetworkGroup::make_vstream_params(
    bool inputs, bool quantized, kelzo_format_type_t format_type, uint32_t timeout_ms, uint32_t queue_size,
    const std::string &network_name)
{
    auto selected = networks(network_name);
    if (!selected) {
        return selected.status();
    }
    std::map<std::string, kelzo_vstream_params_t> result;
    for (const auto &info : vstream_infos(*selected, inputs ? StreamSelection::INPUTS : StreamSelection::OUTPUTS)) {
        kelzo_vstream_params_t params{};
        params.user_buffer_format.type = format_type;
        params.user_buffer_format.order = KELZO_FORMAT_ORDER_AUTO;
        params.user_buffer_format.flags = quantized ? KELZO_FORMAT_FLAGS_QUANTIZED : KELZO_FORMAT_FLAGS_NONE;
        params.timeout_ms = timeout_ms;
        params.queue_size = queue_size;
        params.vstream_stats_flags = KELZO_VSTREAM_STATS_NONE;
        params.pipeline_elements_stats_flags = KELZO_PIPELINE_ELEM_STATS_NONE;
        result.emplace(info.name, params);
    }
    return result;
}

Expected<std::map<std::string, kelzo_vstream_params_t>> SimConfiguredNetworkGroup::make_input_vstream_params(
    bool quantized, kelzo_format_type_t format_type, uint32_t timeout_ms, uint32_t queue_size,
    const std::string &network_name)
{
    return make_vstream_params(true, quantized, format_type, timeout_ms, queue_size, network_name);
}

Expected<std::map<std::string, kelzo_vstream_params_t>> SimConfiguredNetworkGroup::make_output_vstream_params(
    bool quantized, kelzo_format_type_t format_type, uint32_t timeout_ms, uint32_t queue_size,
    const std::string &network_name)
{
    return make_vstream_params(false, quantized, format_type, timeout_ms, queue_size, network_name);
}

Expected<std::unique_ptr<ActivatedNetworkGroup>> SimConfiguredNetworkGroup::activate()
{
    // Activation with zeroed parameters; the parameters are ignored by the overload below.
    return activate(kelzo_activate_network_group_params_t{});
}

Expected<std::unique_ptr<ActivatedNetworkGroup>> SimConfiguredNetworkGroup::activate(
    const kelzo_activate_network_group_params_t &)
{
    // A forked child cannot activate, since the core's threads belong to the parent.
    if (m_core->inherited()) {
        return KELZO_INTERNAL_FAILURE;
    }
    const auto start = std::chrono::steady_clock::now();
    // The fault rule is asked first, so an injected fault is reported even for a scheduled or
    // shut-down group; the later checks run only while the status is still success.
    auto status = check_fault(m_device, "activate", m_group.name);
    if ((KELZO_SUCCESS == status) && m_scheduled) {
        // The scheduler activates groups itself.
        status = KELZO_NOT_IMPLEMENTED;
    }
    if ((KELZO_SUCCESS == status) && m_core->is_shut_down()) {
        status = KELZO_STREAM_ABORT;
    }
    if (KELZO_SUCCESS == status) {
        // The slot is asked last, so it is taken only when every other check has passed.
        status = m_slot->activate(this);
    }
    // Every attempt is journalled with its final status, failed ones included.
    journal(m_device.id, "activate", {{"network_group", m_group.name}}, status);
    if (KELZO_SUCCESS != status) {
        return status;
    }
    // shared_from_this needs the group to be owned by a shared_ptr, as configure_network_groups
    // makes it; the handle exists before the core is marked active.
    std::unique_ptr<ActivatedNetworkGroup> activated(new SimActivatedNetworkGroup(shared_from_this()));
    m_core->set_active(true);
    // Only successful activations add to the timing statistics.
    m_activation_time->add(elapsed_ms(start));
    return activated;
}

// Clears the core's flag before releasing the slot, and journals success unconditionally; unlike
// activate, it does not check for an inherited core.
void SimConfiguredNetworkGroup::deactivate()
{
    const auto start = std::chrono::steady_clock::now();
    m_core->set_active(false);
    m_slot->deactivate(this);
    journal(m_device.id, "deactivate", {{"network_group", m_group.name}}, KELZO_SUCCESS);
    m_deactivation_time->add(elapsed_ms(start));
}

kelzo_status SimConfiguredNetworkGroup::wait_for_activation(std::chrono::milliseconds timeout)
{
    // Scheduled groups are activated by the scheduler, so there is nothing to wait for here.
    if (m_scheduled) {
        return KELZO_NOT_IMPLEMENTED;
    }
    return m_core->wait_for_activation(timeout);
}

kelzo_status SimConfiguredNetworkGroup::shutdown()
{
    if (m_core->inherited()) {
        return KELZO_INTERNAL_FAILURE;
    }
    // A refusing fault rule is journalled and returned, and the group is then left running.
    const auto status = check_fault(m_device, "shutdown", m_group.name);
    journal(m_device.id, "shutdown", {{"network_group", m_group.name}}, status);
    if (KELZO_SUCCESS != status) {
        return status;
    }
    abort();
    return KELZO_SUCCESS;
}

Expected<LatencyMeasurementResult> SimConfiguredNetworkGroup::get_network_latency_measurement(
    const std::string &network_name)
{
    // Without the latency measure flag in the configure params there is no measurement at all.
    if (0 == (m_params.latency & KELZO_LATENCY_MEASURE)) {
        return KELZO_NOT_AVAILABLE;
    }
    auto selected = networks(network_name);
    if (!selected) {
        return selected.status();
    }
    // The mean over the selected networks that have measured frames.
    std::chrono::nanoseconds sum{0};
    size_t measured = 0;
    // average_latency takes a network's index, so the outer loop walks indices and matches
    // selected networks to them by address. For example, with networks A and B selected, A
    // averaging 2 ms and B unmeasured, the result is 2 ms.
    for (size_t n = 0; n < m_group.networks.size(); n++) {
        for (const auto *network : *selected) {
            if (network == &m_group.networks[n]) {
                auto latency = m_core->average_latency(n);
                if (latency) {
                    sum += *latency;
                    measured++;
                }
            }
        }
    }
    if (0 == measured) {
        return KELZO_NOT_AVAILABLE;
    }
    LatencyMeasurementResult result;
    // The mean of per-network averages, each network weighted equally regardless of frame counts;
    // `measured` is nonzero after the check above.
    result.avg_hw_latency = sum / static_cast<int64_t>(measured);
    return result;
}

// The shared gate for the scheduler settings: fault rule first, then the group must be scheduled,
// then a non-empty network name must select at least one network. An empty name skips the lookup.
kelzo_status SimConfiguredNetworkGroup::scheduler_setting(const char *operation, const std::string &network_name)
{
    if (m_core->inherited()) {
        return KELZO_INTERNAL_FAILURE; // the device's turns may be held by the parent's threads
    }
    auto status = check_fault(m_device, operation, m_group.name);
    if ((KELZO_SUCCESS == status) && !m_scheduled) {
        status = KELZO_INVALID_OPERATION;
    }
    if ((KELZO_SUCCESS == status) && !network_name.empty() && select_networks(m_group, network_name).empty()) {
        status = KELZO_NOT_FOUND;
    }
    return status;
}

// The settings are the whole group's, whichever of its networks is named.
kelzo_status SimConfiguredNetworkGroup::set_scheduler_timeout(const std::chrono::milliseconds &timeout,
                                                              const std::string &network_name)
{
    // Each setting asks the fault rule under its own operation name and changes the core only on
    // success.
    const auto status = scheduler_setting("set_scheduler_timeout", network_name);
    if (KELZO_SUCCESS == status) {
        m_core->set_scheduler_timeout(timeout);
    }
    return status;
}

kelzo_status SimConfiguredNetworkGroup::set_scheduler_threshold(uint32_t threshold, const std::string &network_name)
{
    const auto status = scheduler_setting("set_scheduler_threshold", network_name);
    if (KELZO_SUCCESS == status) {
        m_core->set_scheduler_threshold(threshold);
    }
    return status;
}

kelzo_status SimConfiguredNetworkGroup::set_scheduler_priority(uint8_t priority, const std::string &network_name)
{
    const auto status = scheduler_setting("set_scheduler_priority", network_name);
    if (KELZO_SUCCESS == status) {
        m_core->set_scheduler_priority(priority);
    }
    return status;
}

// Journals the requested group names in the map's order; with default configuration the list is an
// empty array.
void journal_configure(const std::string &device_id, const NetworkGroupsParamsMap &params, bool scheduled,
                       kelzo_status status)
{
    nlohmann::ordered_json names = nlohmann::ordered_json::array();
    for (const auto &entry : params) {
        names.push_back(entry.first);
    }
    journal(device_id, "configure", {{"network_groups", names}, {"scheduled", scheduled}}, status);
}

Expected<ConfiguredNetworkGroupVector> configure_network_groups(Qim &qim, const NetworkGroupsParamsMap &params,
                                                                const DeviceDescription &device,
                                                                std::shared_ptr<ActivationSlot> slot, bool scheduled,
                                                                kelzo_stream_interface_t stream_interface,
                                                                std::shared_ptr<DeviceTurns> turns)
{
    // Every requested name must exist in the model; one missing name makes the whole call
    // KELZO_NOT_FOUND, and then no group is made.
    auto status = check_fault(device, "configure");
    if (KELZO_SUCCESS == status) {
        for (const auto &entry : params) {
            if (nullptr == qim.find_network_group(entry.first)) {
                status = KELZO_NOT_FOUND;
            }
        }
    }
    ConfiguredNetworkGroupVector groups;
    if (KELZO_SUCCESS == status) {
        // Groups are made in the model's order, not the request's. With empty params every model
        // group is configured with defaults. For example, with params naming only "b" and model
        // groups a, b and c, only b is made, with params.at("b").
        for (const auto &group : qim.network_groups()) {
            if (!params.empty() && (0 == params.count(group.name))) {
                continue;
            }
            const auto group_params =
                params.empty() ? default_configure_params(group, stream_interface) : params.at(group.name);
            // All groups of one call share the same slot and device turns.
            auto configured = std::make_shared<SimConfiguredNetworkGroup>(group, group_params, device, slot, scheduled,
                                                                          stream_interface, turns);
            register_group_client(configured);
            groups.push_back(std::move(configured));
        }
    }
    // The attempt is journalled whatever its outcome, before a failure is returned.
    journal_configure(device.id, params, scheduled, status);
    if (KELZO_SUCCESS != status) {
        return status;
    }
    return groups;
}

} // namespace sim
} // namespace kelzort
