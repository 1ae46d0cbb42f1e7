// A simulated physical device, made from its description in the device set.
#ifndef KELZORT_SIM_SIM_DEVICE_HPP
#define KELZORT_SIM_SIM_DEVICE_HPP

#include "device_description.hpp"
#include "kelzort/device.hpp"
#include "kelzort/network_group.hpp"
#include "power_sensor.hpp"

#include <memory>

namespace kelzort {
namespace sim {

// Held only through shared_ptr, so the type can stay incomplete in this header.
struct ActivationSlot;

class SimDevice final : public Device {
public:
    // The description is copied: a device keeps what it was opened with even if the set changes later.
    explicit SimDevice(DeviceDescription description);
    ~SimDevice() override;

    // Points into the stored copy of the description. It stays valid while the device lives, since
    // only the constructor sets that copy.
    const char *get_device_id() const override { return m_description.id.c_str(); }
    Expected<Type> get_type() const override;
    Expected<kelzo_stream_interface_t> get_default_streams_interface() const override;
    Expected<NetworkGroupsParamsMap> create_configure_params(Qim &qim) const override;
    // With the default empty map, the parameters are left to the device.
    Expected<ConfiguredNetworkGroupVector> configure(Qim &qim, const NetworkGroupsParamsMap &configure_params = {}) override;

    Expected<kelzo_device_architecture_e> get_architecture() const override;
    Expected<kelzo_extended_device_information_t> get_extended_device_information() override;
    Expected<std::vector<uint8_t>> get_number_of_dynamic_contexts_per_network_group() override;
    kelzo_status set_context_action_list_timestamp_batch(uint16_t batch_index) override;
    // max_size defaults to 10000 bytes unless the caller asks for another limit.
    Expected<Buffer> download_context_action_list(uint32_t network_group_id, uint8_t context_type,
                                                  uint16_t context_index, uint32_t *base_address,
                                                  uint32_t *batch_counter, uint32_t *idle_time,
                                                  uint16_t max_size = 10000) override;

    // Returns the copy made at construction, not the current entry in the device set.
    const DeviceDescription &description() const { return m_description; }
    // The groups configured on this device, in configuration order.
    const ConfiguredNetworkGroupVector &configured_network_groups() const { return m_network_groups; }

    Expected<Capabilities> get_capabilities() override;
    // power_measurement reads one value at once. set_, start_, get_ and stop_power_measurement
    // work on the buffered measurements kept by m_power_sensor.
    Expected<float> power_measurement(kelzo_dvm_options_e dvm, kelzo_power_measurement_types_e measurement_type) override;
    kelzo_status set_power_measurement(kelzo_measurement_buffer_index_e buffer_index, kelzo_dvm_options_e dvm,
                                       kelzo_power_measurement_types_e measurement_type) override;
    kelzo_status start_power_measurement(kelzo_averaging_factor_e averaging_factor,
                                         kelzo_sampling_period_e sampling_period) override;
    Expected<kelzo_power_measurement_data_t> get_power_measurement(kelzo_measurement_buffer_index_e buffer_index,
                                                                   bool should_clear) override;
    kelzo_status stop_power_measurement() override;
    Expected<kelzo_chip_temperature_info_t> get_chip_temperature() override;

    // The user-config calls examine, read, write and erase the device's user configuration.
    Expected<kelzo_fw_user_config_information_t> examine_user_config() override;
    Expected<Buffer> read_user_config() override;
    kelzo_status write_user_config(const MemoryView &buffer) override;
    kelzo_status erase_user_config() override;

private:
    DeviceDescription m_description;
    PowerSensor m_power_sensor; // locks inside: sampling threads share the device
    std::shared_ptr<ActivationSlot> m_activation_slot;
    // Declared last, so any groups still held are destroyed before the activation slot, the power
    // sensor and the description they may use.
    ConfiguredNetworkGroupVector m_network_groups; // kept alive while the device exists
};

} // namespace sim
} // namespace kelzort

#endif
