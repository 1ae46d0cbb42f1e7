// A simulated physical device, made from its description in the device set.
#ifndef KELZORT_SIM_SIM_DEVICE_HPP
#define KELZORT_SIM_SIM_DEVICE_HPP

#include "device_description.hpp"
#include "kelzort/device.hpp"

namespace kelzort {
namespace sim {

class SimDevice final : public Device {
public:
    // The description is copied: a device keeps what it was opened with even if the set changes later.
    explicit SimDevice(DeviceDescription description) : m_description(std::move(description)) {}

    const char *get_device_id() const override { return m_description.id.c_str(); }
    Expected<Type> get_type() const override;

    Expected<kelzo_device_architecture_e> get_architecture() const override;
    Expected<kelzo_extended_device_information_t> get_extended_device_information() override;
    Expected<std::vector<uint8_t>> get_number_of_dynamic_contexts_per_network_group() override;
    kelzo_status set_context_action_list_timestamp_batch(uint16_t batch_index) override;
    Expected<Buffer> download_context_action_list(uint32_t network_group_id, uint8_t context_type,
                                                  uint16_t context_index, uint32_t *base_address,
                                                  uint32_t *batch_counter, uint32_t *idle_time,
                                                  uint16_t max_size = 10000) override;

    const DeviceDescription &description() const { return m_description; }

private:
    DeviceDescription m_description;
};

} // namespace sim
} // namespace kelzort

#endif
