// A physical accelerator device (simulated).
#ifndef KELZORT_DEVICE_HPP
#define KELZORT_DEVICE_HPP

#include "kelzort/buffer.hpp"
#include "kelzort/expected.hpp"
#include "kelzort/types.h"
#include "kelzort/inference_types.h"
#include "kelzort/network_group.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelzort {

class Qim;

class Device {
public:
    // Plain enum: Python compares these with integers.
    enum Type { PCIE = 0, ETH = 1, INTEGRATED = 2 };

    // Ids of every reachable device, in the device set's order.
    static Expected<std::vector<std::string>> scan();
    static Expected<std::vector<kelzo_pcie_device_info_t>> scan_pcie();
    // Opens a device by id: a PCIe address ("0000:01:00.0" or "01:00.0") or an IPv4 address.
    static Expected<std::unique_ptr<Device>> create(const std::string &device_id);
    static Expected<std::unique_ptr<Device>> create_pcie(const kelzo_pcie_device_info_t &device_info);
    static Expected<kelzo_pcie_device_info_t> parse_pcie_device_info(const std::string &device_info_str);
    static Expected<std::string> pcie_device_info_to_string(const kelzo_pcie_device_info_t &device_info);
    static Expected<Type> get_device_type(const std::string &device_id);

    virtual ~Device() = default;
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    // Device information and the firmware's context-switch action lists.
    virtual Expected<kelzo_device_architecture_e> get_architecture() const = 0;
    virtual Expected<kelzo_extended_device_information_t> get_extended_device_information() = 0;
    // One entry per network group configured on the device, in configure order: its dynamic-context count.
    virtual Expected<std::vector<uint8_t>> get_number_of_dynamic_contexts_per_network_group() = 0;
    // Later downloads carry the timestamps of this batch.
    virtual kelzo_status set_context_action_list_timestamp_batch(uint16_t batch_index) = 0;
    // Context types: 0 preliminary, 1 dynamic, 2 batch switching, 3 activation. 2 for a group, type or index
    // the device does not have; 5 when the list is longer than max_size.
    virtual Expected<Buffer> download_context_action_list(uint32_t network_group_id, uint8_t context_type,
                                                          uint16_t context_index, uint32_t *base_address,
                                                          uint32_t *batch_counter, uint32_t *idle_time,
                                                          uint16_t max_size = 10000) = 0;

    virtual const char *get_device_id() const = 0;
    virtual Expected<Type> get_type() const = 0;

    // Which measurements the device's sensors support.
    struct Capabilities {
        bool power_measurement;
        bool current_measurement;
        bool temperature_measurement;
    };
    virtual Expected<Capabilities> get_capabilities() = 0;

    // Measurement calls may come from sampling threads while other threads use the device.
    // One fresh reading: W for power (and AUTO), mA for current, mV for the voltages.
    virtual Expected<float> power_measurement(kelzo_dvm_options_e dvm,
                                              kelzo_power_measurement_types_e measurement_type) = 0;
    // The device's own long measurement: choose what a buffer collects, start, read (optionally clearing), stop.
    virtual kelzo_status set_power_measurement(kelzo_measurement_buffer_index_e buffer_index, kelzo_dvm_options_e dvm,
                                               kelzo_power_measurement_types_e measurement_type) = 0;
    virtual kelzo_status start_power_measurement(kelzo_averaging_factor_e averaging_factor,
                                                 kelzo_sampling_period_e sampling_period) = 0;
    virtual Expected<kelzo_power_measurement_data_t> get_power_measurement(
        kelzo_measurement_buffer_index_e buffer_index, bool should_clear) = 0;
    // Succeeds also when nothing runs.
    virtual kelzo_status stop_power_measurement() = 0;
    virtual Expected<kelzo_chip_temperature_info_t> get_chip_temperature() = 0;

    // The firmware's user configuration, one image in the device's flash: a 12-byte header (magic 0x1FF6A40B,
    // version, entry count) and its entries. A device that holds none (never written, or erased) gives the
    // header alone. Writing refuses (2) an image that is not well formed or exceeds 0x8000 bytes.
    virtual Expected<kelzo_fw_user_config_information_t> examine_user_config() = 0;
    virtual Expected<Buffer> read_user_config() = 0;
    virtual kelzo_status write_user_config(const MemoryView &buffer) = 0;
    virtual kelzo_status erase_user_config() = 0;

    // PCIe devices stream over PCIe, Ethernet devices over Ethernet, integrated ones over their own interface.
    virtual Expected<kelzo_stream_interface_t> get_default_streams_interface() const = 0;
    // The model's groups with default parameters for this device's stream interface.
    virtual Expected<NetworkGroupsParamsMap> create_configure_params(Qim &qim) const = 0;
    // Configures every group of the model (or those named in the map, which then must all exist: else 61).
    // Groups run with scheduling NONE: each must be activated before its streams move. The device keeps the
    // groups alive while it exists.
    virtual Expected<ConfiguredNetworkGroupVector> configure(Qim &qim, const NetworkGroupsParamsMap &configure_params = {}) = 0;

protected:
    Device() = default;
};

} // namespace kelzort

#endif
