// Firmware, second-stage boot and board configuration images in a simulated device's flash.
#include "sim/control/sim_device.hpp"
#include "sim/control/sim_flash.hpp"
#include "sim/control/sim_operation.hpp"

#include <cstring>

namespace kelzort {
namespace sim {
namespace {

// Sizes travel as 32-bit counts to the device: a larger image must be refused, never cut.
constexpr uint64_t MAX_IMAGE_SIZE = UINT32_MAX;

// What a board holds before any board configuration is written: its name, serial and part numbers.
std::vector<uint8_t> factory_board_config(const IdentityDescription &identity)
{
    std::vector<uint8_t> config(BOARD_NAME_MAX + SERIAL_NUMBER_MAX + PART_NUMBER_MAX, 0);
    std::memcpy(config.data(), identity.board_name.data(), identity.board_name.size());
    std::memcpy(config.data() + BOARD_NAME_MAX, identity.serial_number.data(), identity.serial_number.size());
    std::memcpy(config.data() + BOARD_NAME_MAX + SERIAL_NUMBER_MAX, identity.part_number.data(),
                identity.part_number.size());
    return config;
}

bool valid_image(const uint8_t *data, uint64_t size)
{
    return (nullptr != data) && (size > 0) && (size <= MAX_IMAGE_SIZE);
}

} // namespace

kelzo_status SimDevice::firmware_update(MemoryView firmware_binary, bool should_reset)
{
    return journaled(
        m_description, "firmware_update", {{"size", firmware_binary.size()}, {"should_reset", should_reset}}, [&] {
            if (!valid_image(firmware_binary.data(), firmware_binary.size())) {
                return KELZO_INVALID_ARGUMENT;
            }
            auto status = flash_write(m_description.id, FLASH_FIRMWARE, firmware_binary.data(), firmware_binary.size());
            if ((KELZO_SUCCESS == status) && should_reset) {
                // The device boots the new firmware: as a chip reset, nothing in memory survives.
                clear_volatile_state();
            }
            return status;
        });
}

kelzo_status SimDevice::second_stage_update(const uint8_t *second_stage_binary, uint32_t second_stage_binary_length)
{
    return journaled(m_description, "second_stage_update", {{"size", second_stage_binary_length}}, [&] {
        if (!valid_image(second_stage_binary, second_stage_binary_length)) {
            return KELZO_INVALID_ARGUMENT;
        }
        return flash_write(m_description.id, FLASH_SECOND_STAGE_BOOT, second_stage_binary, second_stage_binary_length);
    });
}

Expected<Buffer> SimDevice::read_board_config()
{
    return journaled(m_description, "read_board_config", {}, [&] {
        return to_buffer(
            flash_read_or(m_description.id, FLASH_BOARD_CONFIG, factory_board_config(m_description.identity)));
    });
}

kelzo_status SimDevice::write_board_config(const MemoryView &buffer)
{
    return journaled(m_description, "write_board_config", {{"size", buffer.size()}}, [&] {
        if (!valid_image(buffer.data(), buffer.size())) {
            return KELZO_INVALID_ARGUMENT;
        }
        return flash_write(m_description.id, FLASH_BOARD_CONFIG, buffer.data(), buffer.size());
    });
}

} // namespace sim
} // namespace kelzort
