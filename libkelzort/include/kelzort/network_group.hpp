// A network group configured on a device or a virtual device, and the span of its activation.
#ifndef KELZORT_NETWORK_GROUP_HPP
#define KELZORT_NETWORK_GROUP_HPP

#include "kelzort/accumulator.hpp"
#include "kelzort/buffer.hpp"
#include "kelzort/configure_params.hpp"
#include "kelzort/configure_types.h"
#include "kelzort/device_types.h"
#include "kelzort/expected.hpp"
#include "kelzort/export.h"
#include "kelzort/inference_types.h"
#include "kelzort/info_types.h"
#include "kelzort/stream.hpp"
#include "kelzort/stream_types.h"
#include "kelzort/vstream_types.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelzort {

// Configure parameters of a whole model file, keyed by network-group name.
using NetworkGroupsParamsMap = std::map<std::string, ConfigureNetworkParams>;

struct LatencyMeasurementResult {
    std::chrono::nanoseconds avg_hw_latency{0};
};

// Identifies an intermediate buffer of an active group: context index, then stream index.
struct IntermediateBufferKey {
    uint16_t context_index = 0;
    uint8_t stream_index = 0;
};

// Ends the activation when destroyed.
class KELZORT_API ActivatedNetworkGroup {
public:
    virtual ~ActivatedNetworkGroup() = default;
    ActivatedNetworkGroup(const ActivatedNetworkGroup &) = delete;
    ActivatedNetworkGroup &operator=(const ActivatedNetworkGroup &) = delete;

    virtual const std::string &get_network_group_name() const = 0;
    // Frames the core dropped during this activation (always 0 in the simulation).
    virtual uint32_t get_invalid_frames_count() = 0;
    virtual Expected<Buffer> get_intermediate_buffer(const IntermediateBufferKey &key) = 0;

protected:
    ActivatedNetworkGroup() = default;
};

// Streams are references owned by the group; "" as a network name means every network of the group.
class KELZORT_API ConfiguredNetworkGroup {
public:
    virtual ~ConfiguredNetworkGroup() = default;
    ConfiguredNetworkGroup(const ConfiguredNetworkGroup &) = delete;
    ConfiguredNetworkGroup &operator=(const ConfiguredNetworkGroup &) = delete;

    virtual const std::string &get_name() const = 0;
    virtual bool is_multi_context() const = 0;
    // True on a round-robin virtual device: the group runs without activation.
    virtual bool is_scheduled() const = 0;
    virtual Expected<kelzo_stream_interface_t> get_default_streams_interface() const = 0;

    virtual Expected<std::vector<kelzo_network_info_t>> get_network_infos() const = 0;
    virtual Expected<std::vector<kelzo_stream_info_t>> get_all_stream_infos(
        const std::string &network_name = "") const = 0;
    virtual Expected<std::vector<kelzo_vstream_info_t>> get_input_vstream_infos(
        const std::string &network_name = "") const = 0;
    virtual Expected<std::vector<kelzo_vstream_info_t>> get_output_vstream_infos(
        const std::string &network_name = "") const = 0;
    virtual Expected<std::vector<kelzo_vstream_info_t>> get_all_vstream_infos(
        const std::string &network_name = "") const = 0;
    virtual Expected<std::vector<std::string>> get_sorted_output_names() const = 0;
    virtual Expected<std::vector<std::string>> get_stream_names_from_vstream_name(
        const std::string &vstream_name) const = 0;
    virtual Expected<std::vector<std::string>> get_vstream_names_from_stream_name(
        const std::string &stream_name) const = 0;

    virtual InputStreamRefVector get_input_streams() = 0;
    virtual OutputStreamRefVector get_output_streams() = 0;
    virtual InputStreamRefVector get_input_streams_by_interface(kelzo_stream_interface_t stream_interface) = 0;
    virtual Expected<InputStreamRefVector> get_network_input_streams(const std::string &network_name = "") = 0;
    virtual Expected<OutputStreamRefVector> get_network_output_streams(const std::string &network_name = "") = 0;
    virtual Expected<std::reference_wrapper<InputStream>> get_input_stream_by_name(const std::string &name) = 0;
    virtual Expected<std::reference_wrapper<OutputStream>> get_output_stream_by_name(const std::string &name) = 0;

    // Parameters for every virtual stream of the network: user format {format_type, AUTO order, QUANTIZED flag
    // when `quantized`}, the timeout and queue size, no statistics. Keyed by virtual-stream name.
    virtual Expected<std::map<std::string, kelzo_vstream_params_t>> make_input_vstream_params(
        bool quantized, kelzo_format_type_t format_type, uint32_t timeout_ms, uint32_t queue_size,
        const std::string &network_name = "") = 0;
    virtual Expected<std::map<std::string, kelzo_vstream_params_t>> make_output_vstream_params(
        bool quantized, kelzo_format_type_t format_type, uint32_t timeout_ms, uint32_t queue_size,
        const std::string &network_name = "") = 0;

    // Activation of a group that is not scheduled; one active group per device at a time (else 6). A scheduled
    // group is activated by the scheduler: activate gives 7 (KELZO_NOT_IMPLEMENTED) and changes nothing.
    virtual Expected<std::unique_ptr<ActivatedNetworkGroup>> activate() = 0;
    virtual Expected<std::unique_ptr<ActivatedNetworkGroup>> activate(
        const kelzo_activate_network_group_params_t &params) = 0;
    // 0 once the group is active, 4 after the timeout, 63 after shutdown; 7 for a scheduled group.
    virtual kelzo_status wait_for_activation(std::chrono::milliseconds timeout) = 0;

    // Aborts every blocked and every later stream and virtual-stream operation of the group with 63.
    // Idempotent and safe from any thread.
    virtual kelzo_status shutdown() = 0;

    // Mean time from a network's last input frame arriving to its outputs being ready. 65 when no frame was
    // measured yet or the group was configured without latency measurement.
    virtual Expected<LatencyMeasurementResult> get_network_latency_measurement(
        const std::string &network_name = "") = 0;
    Expected<LatencyMeasurementResult> get_latency_measurement(const std::string &network_name = "")
    {
        return get_network_latency_measurement(network_name);
    }
    // Activation and deactivation times, in milliseconds.
    virtual AccumulatorPtr get_activation_time_accumulator() const = 0;
    virtual AccumulatorPtr get_deactivation_time_accumulator() const = 0;

    // Scheduler settings; only for a scheduled group (else 6).
    virtual kelzo_status set_scheduler_timeout(const std::chrono::milliseconds &timeout,
                                               const std::string &network_name = "") = 0;
    virtual kelzo_status set_scheduler_threshold(uint32_t threshold, const std::string &network_name = "") = 0;
    virtual kelzo_status set_scheduler_priority(uint8_t priority, const std::string &network_name = "") = 0;

    // Caches of the group's contexts. Model files describe none, so a simulated group has no cache: the list of
    // ids is empty, init_cache, get_cache_info and update_cache_offset give 60, the buffer operations 61.
    virtual kelzo_status init_cache(uint32_t read_offset, int32_t write_offset_delta) = 0;
    virtual Expected<kelzo_cache_info_t> get_cache_info() const = 0;
    virtual kelzo_status update_cache_offset(int32_t offset_delta_entries) = 0;
    virtual Expected<std::vector<uint32_t>> get_cache_ids() const = 0;
    virtual Expected<Buffer> read_cache_buffer(uint32_t cache_id) = 0;
    virtual kelzo_status write_cache_buffer(uint32_t cache_id, MemoryView buffer) = 0;

    // Handles naming the group and the device or virtual device that configured it, for
    // duplicate_network_group_client: another holder of the same group, found by both handles and the group's
    // name (61 when the group is gone or they do not match). Handles are unique within the process.
    virtual Expected<uint32_t> get_client_handle() const = 0;
    virtual Expected<uint32_t> get_vdevice_client_handle() const = 0;
    static Expected<std::shared_ptr<ConfiguredNetworkGroup>> duplicate_network_group_client(
        uint32_t handle, uint32_t vdevice_handle, const std::string &network_group_name);

protected:
    ConfiguredNetworkGroup() = default;
};

using ConfiguredNetworkGroupVector = std::vector<std::shared_ptr<ConfiguredNetworkGroup>>;

} // namespace kelzort

#endif
