// A simulated physical device, made from its description in the device set.
#ifndef KELZORT_SIM_SIM_DEVICE_HPP
#define KELZORT_SIM_SIM_DEVICE_HPP

#include "kelzort/device.hpp"
#include "kelzort/model_description.hpp"
#include "kelzort/network_group.hpp"
#include "sim/control/power_sensor.hpp"
#include "sim/control/sim_context_switch.hpp"
#include "sim/control/sim_device_use.hpp"
#include "sim/control/sim_sensor_config.hpp"
#include "sim/control/sim_sparse_memory.hpp"
#include "state/device_description.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kelzort {
namespace sim {

class ActivationSlot;
class Notifier;

class SimDevice final : public Device {
public:
    // The description is copied: a device keeps what it was opened with even if the set changes later.
    explicit SimDevice(DeviceDescription description);
    ~SimDevice() override;

    const char *get_device_id() const override { return m_description.id.c_str(); }
    Expected<Type> get_type() const override;
    Expected<kelzo_stream_interface_t> get_default_streams_interface() const override;
    Expected<NetworkGroupsParamsMap> create_configure_params(Qim &qim) const override;
    Expected<ConfiguredNetworkGroupVector> configure(Qim &qim,
                                                     const NetworkGroupsParamsMap &configure_params = {}) override;

    Expected<kelzo_device_architecture_e> get_architecture() const override;
    Expected<kelzo_extended_device_information_t> get_extended_device_information() override;
    Expected<std::vector<uint8_t>> get_number_of_dynamic_contexts_per_network_group() override;
    kelzo_status set_context_action_list_timestamp_batch(uint16_t batch_index) override;
    Expected<Buffer> download_context_action_list(uint32_t network_group_id, uint8_t context_type,
                                                  uint16_t context_index, uint32_t *base_address,
                                                  uint32_t *batch_counter, uint32_t *idle_time,
                                                  uint16_t max_size = 10000) override;

    const DeviceDescription &description() const { return m_description; }
    // The groups configured on this device, in configuration order.
    const ConfiguredNetworkGroupVector &configured_network_groups() const { return m_network_groups; }
    // Records groups just configured on the device (directly or through a virtual device) after those this
    // device object configured before; the first configuration replaces what an earlier process left.
    kelzo_status record_configuration(const model::ModelDescription &model,
                                      const std::vector<std::string> &group_names);

    Expected<Capabilities> get_capabilities() override;
    Expected<float> power_measurement(kelzo_dvm_options_e dvm,
                                      kelzo_power_measurement_types_e measurement_type) override;
    kelzo_status set_power_measurement(kelzo_measurement_buffer_index_e buffer_index, kelzo_dvm_options_e dvm,
                                       kelzo_power_measurement_types_e measurement_type) override;
    kelzo_status start_power_measurement(kelzo_averaging_factor_e averaging_factor,
                                         kelzo_sampling_period_e sampling_period) override;
    Expected<kelzo_power_measurement_data_t> get_power_measurement(kelzo_measurement_buffer_index_e buffer_index,
                                                                   bool should_clear) override;
    kelzo_status stop_power_measurement() override;
    Expected<kelzo_chip_temperature_info_t> get_chip_temperature() override;

    Expected<kelzo_fw_user_config_information_t> examine_user_config() override;
    Expected<Buffer> read_user_config() override;
    kelzo_status write_user_config(const MemoryView &buffer) override;
    kelzo_status erase_user_config() override;

    Expected<kelzo_device_identity_t> identify() override;
    Expected<kelzo_core_information_t> core_identify() override;
    Expected<kelzo_health_info_t> get_health_information() override;

    kelzo_status reset(kelzo_reset_device_mode_t mode) override;
    kelzo_status test_chip_memories() override;
    kelzo_status continue_context_switch_breakpoint(uint8_t breakpoint_id) override;
    kelzo_status wd_enable(kelzo_cpu_id_t cpu_id) override;
    kelzo_status wd_disable(kelzo_cpu_id_t cpu_id) override;
    kelzo_status wd_config(kelzo_cpu_id_t cpu_id, uint32_t wd_cycles, kelzo_watchdog_mode_t wd_mode) override;
    Expected<uint32_t> previous_system_state(kelzo_cpu_id_t cpu_id) override;
    kelzo_status set_pause_frames(bool rx_pause_frames_enable) override;
    kelzo_status set_throttling_state(bool should_activate) override;
    Expected<bool> get_throttling_state() override;
    kelzo_status set_overcurrent_state(bool should_activate) override;
    Expected<bool> get_overcurrent_state() override;
    kelzo_status set_sleep_state(kelzo_sleep_state_e sleep_state) override;

    kelzo_status read_memory(uint32_t address, MemoryView &data) override;
    kelzo_status write_memory(uint32_t address, const MemoryView &data) override;
    kelzo_status direct_read_memory(uint32_t address, void *buffer, uint32_t size) override;
    kelzo_status direct_write_memory(uint32_t address, const void *buffer, uint32_t size) override;
    kelzo_status i2c_read(const kelzo_i2c_slave_config_t &slave_config, uint32_t register_address,
                          MemoryView &data) override;
    kelzo_status i2c_write(const kelzo_i2c_slave_config_t &slave_config, uint32_t register_address,
                           const MemoryView &data) override;

    kelzo_status firmware_update(MemoryView firmware_binary, bool should_reset) override;
    kelzo_status second_stage_update(const uint8_t *second_stage_binary, uint32_t second_stage_binary_length) override;
    Expected<Buffer> read_board_config() override;
    kelzo_status write_board_config(const MemoryView &buffer) override;

    kelzo_status sensor_store_config(uint32_t section_index, uint32_t sensor_type, uint32_t reset_config_size,
                                     uint16_t config_height, uint16_t config_width, uint16_t config_fps,
                                     const std::string &config_file_path, const std::string &config_name) override;
    kelzo_status store_isp_config(uint32_t reset_config_size, uint16_t config_height, uint16_t config_width,
                                  uint16_t config_fps, const std::string &isp_static_config_file_path,
                                  const std::string &isp_runtime_config_file_path,
                                  const std::string &config_name) override;
    kelzo_status sensor_set_i2c_bus_index(uint32_t sensor_type, uint32_t bus_index) override;
    kelzo_status sensor_load_and_start_config(uint32_t section_index) override;
    kelzo_status sensor_reset(uint32_t section_index) override;
    kelzo_status sensor_set_generic_i2c_slave(uint16_t slave_address, uint8_t register_address_size, uint8_t bus_index,
                                              uint8_t should_hold_bus, uint8_t slave_endianness) override;
    Expected<Buffer> sensor_get_sections_info() override;
    kelzo_status sensor_dump_config(uint32_t section_index, const std::string &config_file_path) override;

    kelzo_status set_fw_logger(kelzo_fw_logger_level_t level, uint32_t interface_mask) override;
    Expected<size_t> read_log(MemoryView &buffer, kelzo_cpu_id_t cpu_id) override;
    // What the firmware logs when the device is opened (the device set's firmware_log texts).
    kelzo_status write_boot_log();

    kelzo_status init_cache_info(const kelzo_cache_info_t &cache_info) override;
    Expected<kelzo_cache_info_t> get_cache_info() override;
    kelzo_status update_cache_read_offset(int32_t read_offset_delta) override;

    kelzo_status set_notification_callback(const NotificationCallback &func, kelzo_notification_id_t notification_id,
                                           void *opaque) override;
    kelzo_status remove_notification_callback(kelzo_notification_id_t notification_id) override;

private:
    // The configured groups and timestamp batch as this object read them (see sim_device_context_switch.cpp).
    Expected<std::shared_ptr<const ContextSwitchState>> context_switch_state();
    kelzo_status direct_memory_access(const char *operation, uint32_t address, uint8_t *data, size_t size, bool write);
    kelzo_status i2c_access(const char *operation, const kelzo_i2c_slave_config_t &slave, uint32_t register_address,
                            uint8_t *data, size_t size, bool write);
    // Temperature throttling and over-current protection: switched on and off, and read, under the state lock.
    kelzo_status set_protection(const char *operation, bool &state, bool should_activate);
    Expected<bool> get_protection(const char *operation, const bool &state);
    // What a chip reset loses: device memory and I2C registers.
    void clear_volatile_state();
    kelzo_status store_sensor_section(uint32_t section_index, const SensorSectionHeader &header,
                                      const std::vector<std::string> &config_file_paths);
    // The stored image of a section: 2 for an index beyond the sections, 61 for a free section, 8 for a damaged one.
    Expected<std::vector<uint8_t>> sensor_section(uint32_t section_index);

    DeviceDescription m_description;
    PowerSensor m_power_sensor; // locks inside: sampling threads share the device
    std::shared_ptr<ActivationSlot> m_activation_slot;
    ConfiguredNetworkGroupVector m_network_groups; // kept alive while the device exists
    DeviceUse m_use;                               // from the first configure on
    std::mutex m_context_switch_mutex;
    std::shared_ptr<const ContextSwitchState> m_context_switch; // read once, again after this process writes it
    uint64_t m_context_switch_writes = 0;

    // Firmware state of this opened device (not kept in flash).
    std::mutex m_state_mutex;
    SparseMemory m_memory;
    std::map<std::pair<uint8_t, uint16_t>, SparseMemory> m_i2c_slaves; // by bus index and slave address
    bool m_throttling_active = true;
    bool m_overcurrent_protection_active = true;
    kelzo_cache_info_t m_cache_info{};
    std::unique_ptr<Notifier> m_notifier;

    std::mutex m_record_mutex; // the configurations this object records, in order
    bool m_recorded_configuration = false;
};

} // namespace sim
} // namespace kelzort

#endif
