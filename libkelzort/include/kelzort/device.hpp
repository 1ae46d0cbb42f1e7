// A physical accelerator device (simulated).
#ifndef KELZORT_DEVICE_HPP
#define KELZORT_DEVICE_HPP

#include "kelzort/buffer.hpp"
#include "kelzort/device_types.h"
#include "kelzort/expected.hpp"
#include "kelzort/export.h"
#include "kelzort/inference_types.h"
#include "kelzort/network_group.hpp"
#include "kelzort/notification_types.h"
#include "kelzort/power_types.h"
#include "kelzort/stream_types.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelzort {

class Qim;

class KELZORT_API Device {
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
    // Ethernet boards that answer through the host interface of that name, or through the one that has that
    // IPv4 address. 61 for an interface the host does not have, 2 for a malformed address.
    static Expected<std::vector<kelzo_eth_device_info_t>> scan_eth(const std::string &interface_name,
                                                                   std::chrono::milliseconds timeout);
    static Expected<std::vector<kelzo_eth_device_info_t>> scan_eth_by_host_address(const std::string &host_address,
                                                                                   std::chrono::milliseconds timeout);
    // Opens an Ethernet device by its IPv4 address.
    static Expected<std::unique_ptr<Device>> create_eth(const std::string &device_address, uint16_t port,
                                                        uint32_t timeout_milliseconds, uint8_t max_number_of_attempts);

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
    // The same id text.
    virtual const char *device_id() const { return get_device_id(); }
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

    // Identity and state the firmware reports.
    virtual Expected<kelzo_device_identity_t> identify() = 0;
    virtual Expected<kelzo_core_information_t> core_identify() = 0;
    virtual Expected<kelzo_health_info_t> get_health_information() = 0;

    // Control. Enumeration values outside their range give 2.
    virtual kelzo_status reset(kelzo_reset_device_mode_t mode) = 0;
    // A failed test is a non-zero status.
    virtual kelzo_status test_chip_memories() = 0;
    virtual kelzo_status continue_context_switch_breakpoint(uint8_t breakpoint_id) = 0;
    virtual kelzo_status wd_enable(kelzo_cpu_id_t cpu_id) = 0;
    virtual kelzo_status wd_disable(kelzo_cpu_id_t cpu_id) = 0;
    virtual kelzo_status wd_config(kelzo_cpu_id_t cpu_id, uint32_t wd_cycles, kelzo_watchdog_mode_t wd_mode) = 0;
    virtual Expected<uint32_t> previous_system_state(kelzo_cpu_id_t cpu_id) = 0;
    virtual kelzo_status set_pause_frames(bool rx_pause_frames_enable) = 0;
    virtual kelzo_status set_throttling_state(bool should_activate) = 0;
    virtual Expected<bool> get_throttling_state() = 0;
    virtual kelzo_status set_overcurrent_state(bool should_activate) = 0;
    virtual Expected<bool> get_overcurrent_state() = 0;
    virtual kelzo_status set_sleep_state(kelzo_sleep_state_e sleep_state) = 0;

    // Device memory (a 32-bit address space) and I2C slaves. A read fills the whole view; a range leaving the
    // address space, or a null view with a size, gives 2.
    virtual kelzo_status read_memory(uint32_t address, MemoryView &data) = 0;
    virtual kelzo_status write_memory(uint32_t address, const MemoryView &data) = 0;
    virtual kelzo_status direct_read_memory(uint32_t address, void *buffer, uint32_t size) = 0;
    virtual kelzo_status direct_write_memory(uint32_t address, const void *buffer, uint32_t size) = 0;
    virtual kelzo_status i2c_read(const kelzo_i2c_slave_config_t &slave_config, uint32_t register_address,
                                  MemoryView &data) = 0;
    virtual kelzo_status i2c_write(const kelzo_i2c_slave_config_t &slave_config, uint32_t register_address,
                                   const MemoryView &data) = 0;

    // Flash images. An image of 4 GiB or more, an empty one or a null one with a size gives 2 and nothing is
    // written; a failed write leaves the previous image whole.
    virtual kelzo_status firmware_update(MemoryView firmware_binary, bool should_reset) = 0;
    virtual kelzo_status second_stage_update(const uint8_t *second_stage_binary,
                                             uint32_t second_stage_binary_length) = 0;
    virtual Expected<Buffer> read_board_config() = 0;
    virtual kelzo_status write_board_config(const MemoryView &buffer) = 0;

    // Sensor configurations in the eight flash sections (7 is the ISP's). The runtime reads and writes the
    // CSV files itself; a file it cannot use gives 13 or 14, a bad line 2, each with a line on stderr.
    virtual kelzo_status sensor_store_config(uint32_t section_index, uint32_t sensor_type, uint32_t reset_config_size,
                                             uint16_t config_height, uint16_t config_width, uint16_t config_fps,
                                             const std::string &config_file_path, const std::string &config_name) = 0;
    virtual kelzo_status store_isp_config(uint32_t reset_config_size, uint16_t config_height, uint16_t config_width,
                                          uint16_t config_fps, const std::string &isp_static_config_file_path,
                                          const std::string &isp_runtime_config_file_path,
                                          const std::string &config_name) = 0;
    virtual kelzo_status sensor_set_i2c_bus_index(uint32_t sensor_type, uint32_t bus_index) = 0;
    virtual kelzo_status sensor_load_and_start_config(uint32_t section_index) = 0;
    virtual kelzo_status sensor_reset(uint32_t section_index) = 0;
    virtual kelzo_status sensor_set_generic_i2c_slave(uint16_t slave_address, uint8_t register_address_size,
                                                      uint8_t bus_index, uint8_t should_hold_bus,
                                                      uint8_t slave_endianness) = 0;
    // Eight 120-byte section records, 960 bytes.
    virtual Expected<Buffer> sensor_get_sections_info() = 0;
    virtual kelzo_status sensor_dump_config(uint32_t section_index, const std::string &config_file_path) = 0;

    // The firmware's log, per CPU: each read takes (drains) up to the view's size and returns the count taken.
    virtual kelzo_status set_fw_logger(kelzo_fw_logger_level_t level, uint32_t interface_mask) = 0;
    virtual Expected<size_t> read_log(MemoryView &buffer, kelzo_cpu_id_t cpu_id) = 0;

    virtual kelzo_status init_cache_info(const kelzo_cache_info_t &cache_info) = 0;
    virtual Expected<kelzo_cache_info_t> get_cache_info() = 0;
    virtual kelzo_status update_cache_read_offset(int32_t read_offset_delta) = 0;

    // Called on a runtime thread for each notification of the id, with the device it came from. The runtime
    // keeps its own copy of the function until the callback is removed or the device destroyed; it never
    // waits for a running callback, so a callback may take a lock that the remover or destroyer holds.
    using NotificationCallback =
        std::function<void(Device &device, const kelzo_notification_t &notification, void *opaque)>;
    virtual kelzo_status set_notification_callback(const NotificationCallback &func,
                                                   kelzo_notification_id_t notification_id, void *opaque) = 0;
    virtual kelzo_status remove_notification_callback(kelzo_notification_id_t notification_id) = 0;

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
    virtual Expected<ConfiguredNetworkGroupVector> configure(Qim &qim,
                                                             const NetworkGroupsParamsMap &configure_params = {}) = 0;

protected:
    Device() = default;
};

} // namespace kelzort

#endif
