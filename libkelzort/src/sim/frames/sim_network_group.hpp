// A network group configured on a simulated device or virtual device.
#ifndef KELZORT_SIM_NETWORK_GROUP_HPP
#define KELZORT_SIM_NETWORK_GROUP_HPP

#include "kelzort/network_group.hpp"
#include "kelzort/qim.hpp"
#include "sim/frames/sim_accumulator.hpp"
#include "sim/frames/sim_core.hpp"
#include "sim/frames/sim_streams.hpp"
#include "state/device_description.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelzort {
namespace sim {

class SimConfiguredNetworkGroup;

// A new handle for duplicate_network_group_client, unique within the process (never 0).
uint32_t next_client_handle();

// Which group is active on one physical device. One per device id in the process, shared by every device and
// virtual-device object over it.
struct DeviceActivation;

// At most one group of a device is active at a time, whichever device or virtual device (without scheduling) of
// the process configured it. One slot per device or virtual device object, so its handle names that object to
// group clients.
class ActivationSlot final {
public:
    explicit ActivationSlot(const std::vector<std::string> &device_ids);

    // Makes the group the active one of every physical device, or of none: KELZO_INVALID_OPERATION while another
    // group is active on one of them.
    kelzo_status activate(const SimConfiguredNetworkGroup *group);
    // Ends the group's activation; nothing when it is not the active one.
    void deactivate(const SimConfiguredNetworkGroup *group);

    const uint32_t client_handle = next_client_handle();

private:
    std::vector<std::shared_ptr<DeviceActivation>> m_devices;
};

class SimConfiguredNetworkGroup final : public ConfiguredNetworkGroup,
                                        public std::enable_shared_from_this<SimConfiguredNetworkGroup> {
public:
    // `turns`: the device time the groups of a scheduled virtual device share; null otherwise.
    SimConfiguredNetworkGroup(const model::NetworkGroup &group, const ConfigureNetworkParams &params,
                              const DeviceDescription &device, std::shared_ptr<ActivationSlot> slot, bool scheduled,
                              kelzo_stream_interface_t stream_interface, std::shared_ptr<DeviceTurns> turns = nullptr);
    ~SimConfiguredNetworkGroup() override;

    const std::string &get_name() const override { return m_group.name; }
    bool is_multi_context() const override { return m_group.is_multi_context; }
    bool is_scheduled() const override { return m_scheduled; }
    Expected<kelzo_stream_interface_t> get_default_streams_interface() const override { return m_interface; }

    Expected<std::vector<kelzo_network_info_t>> get_network_infos() const override;
    Expected<std::vector<kelzo_stream_info_t>> get_all_stream_infos(
        const std::string &network_name = "") const override;
    Expected<std::vector<kelzo_vstream_info_t>> get_input_vstream_infos(
        const std::string &network_name = "") const override;
    Expected<std::vector<kelzo_vstream_info_t>> get_output_vstream_infos(
        const std::string &network_name = "") const override;
    Expected<std::vector<kelzo_vstream_info_t>> get_all_vstream_infos(
        const std::string &network_name = "") const override;
    Expected<std::vector<std::string>> get_sorted_output_names() const override;
    Expected<std::vector<std::string>> get_stream_names_from_vstream_name(
        const std::string &vstream_name) const override;
    Expected<std::vector<std::string>> get_vstream_names_from_stream_name(
        const std::string &stream_name) const override;

    InputStreamRefVector get_input_streams() override;
    OutputStreamRefVector get_output_streams() override;
    InputStreamRefVector get_input_streams_by_interface(kelzo_stream_interface_t stream_interface) override;
    Expected<InputStreamRefVector> get_network_input_streams(const std::string &network_name = "") override;
    Expected<OutputStreamRefVector> get_network_output_streams(const std::string &network_name = "") override;
    Expected<std::reference_wrapper<InputStream>> get_input_stream_by_name(const std::string &name) override;
    Expected<std::reference_wrapper<OutputStream>> get_output_stream_by_name(const std::string &name) override;

    Expected<std::map<std::string, kelzo_vstream_params_t>> make_input_vstream_params(
        bool quantized, kelzo_format_type_t format_type, uint32_t timeout_ms, uint32_t queue_size,
        const std::string &network_name = "") override;
    Expected<std::map<std::string, kelzo_vstream_params_t>> make_output_vstream_params(
        bool quantized, kelzo_format_type_t format_type, uint32_t timeout_ms, uint32_t queue_size,
        const std::string &network_name = "") override;

    Expected<std::unique_ptr<ActivatedNetworkGroup>> activate() override;
    Expected<std::unique_ptr<ActivatedNetworkGroup>> activate(
        const kelzo_activate_network_group_params_t &params) override;
    kelzo_status wait_for_activation(std::chrono::milliseconds timeout) override;
    kelzo_status shutdown() override;

    Expected<LatencyMeasurementResult> get_network_latency_measurement(const std::string &network_name = "") override;
    AccumulatorPtr get_activation_time_accumulator() const override { return m_activation_time; }
    AccumulatorPtr get_deactivation_time_accumulator() const override { return m_deactivation_time; }

    kelzo_status set_scheduler_timeout(const std::chrono::milliseconds &timeout,
                                       const std::string &network_name = "") override;
    kelzo_status set_scheduler_threshold(uint32_t threshold, const std::string &network_name = "") override;
    kelzo_status set_scheduler_priority(uint8_t priority, const std::string &network_name = "") override;

    kelzo_status init_cache(uint32_t read_offset, int32_t write_offset_delta) override;
    Expected<kelzo_cache_info_t> get_cache_info() const override;
    kelzo_status update_cache_offset(int32_t offset_delta_entries) override;
    Expected<std::vector<uint32_t>> get_cache_ids() const override;
    Expected<Buffer> read_cache_buffer(uint32_t cache_id) override;
    kelzo_status write_cache_buffer(uint32_t cache_id, MemoryView buffer) override;

    Expected<uint32_t> get_client_handle() const override { return m_client_handle; }
    Expected<uint32_t> get_vdevice_client_handle() const override { return m_slot->client_handle; }

    // For the virtual-stream builder.
    const model::NetworkGroup &description() const { return m_group; }
    const ConfigureNetworkParams &configure_params() const { return m_params; }
    bool is_shut_down() const { return m_core->is_shut_down(); }
    SimInputStream *find_input(const std::string &name);
    SimOutputStream *find_output(const std::string &name);

    // Called by the activation object when it ends.
    void deactivate();
    // Shutdown without the fault rules and the journal, for the runtime's own use.
    void abort();

private:
    Expected<std::vector<const model::Network *>> networks(const std::string &network_name) const;
    Expected<std::map<std::string, kelzo_vstream_params_t>> make_vstream_params(bool inputs, bool quantized,
                                                                                kelzo_format_type_t format_type,
                                                                                uint32_t timeout_ms,
                                                                                uint32_t queue_size,
                                                                                const std::string &network_name);
    kelzo_status scheduler_setting(const char *operation, const std::string &network_name);
    bool is_async_stream(const std::string &name) const;
    void abort_async_transfers();

    const model::NetworkGroup m_group; // a copy: the group outlives the model-file object
    const ConfigureNetworkParams m_params;
    const DeviceDescription m_device; // a copy: the group may outlive the device object
    const std::shared_ptr<ActivationSlot> m_slot;
    const bool m_scheduled;
    const kelzo_stream_interface_t m_interface;
    std::unique_ptr<GroupCore> m_core;
    std::vector<std::unique_ptr<SimInputStream>> m_inputs;
    std::vector<std::unique_ptr<SimOutputStream>> m_outputs;
    std::shared_ptr<RunningAccumulator> m_activation_time;
    std::shared_ptr<RunningAccumulator> m_deactivation_time;
    const uint32_t m_client_handle = next_client_handle();
};

// Lets duplicate_network_group_client find the group while something else keeps it alive.
void register_group_client(const std::shared_ptr<SimConfiguredNetworkGroup> &group);

// Configures the model's groups (all of them for an empty map; else exactly the named ones, in model order).
Expected<ConfiguredNetworkGroupVector> configure_network_groups(Qim &qim, const NetworkGroupsParamsMap &params,
                                                                const DeviceDescription &device,
                                                                std::shared_ptr<ActivationSlot> slot, bool scheduled,
                                                                kelzo_stream_interface_t stream_interface,
                                                                std::shared_ptr<DeviceTurns> turns = nullptr);

kelzo_stream_interface_t default_stream_interface(const DeviceDescription &device);

// The journal line of a configure: the groups asked for and whether they are scheduled.
void journal_configure(const std::string &device_id, const NetworkGroupsParamsMap &params, bool scheduled,
                       kelzo_status status);

} // namespace sim
} // namespace kelzort

#endif
