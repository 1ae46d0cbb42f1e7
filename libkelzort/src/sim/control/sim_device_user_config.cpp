// The firmware user configuration of a simulated device, kept in its flash.
#include "sim/control/sim_device.hpp"
#include "sim/control/sim_flash.hpp"
#include "sim/control/sim_operation.hpp"
#include "sim/control/sim_user_config.hpp"

namespace kelzort {
namespace sim {
namespace {

// The image in flash, or the empty image when none is stored.
Expected<std::vector<uint8_t>> stored_user_config(const std::string &device_id)
{
    return flash_read_or(device_id, FLASH_USER_CONFIG, empty_user_config_image());
}

} // namespace

Expected<kelzo_fw_user_config_information_t> SimDevice::examine_user_config()
{
    return journaled(m_description, "examine_user_config", {}, [&]() -> Expected<kelzo_fw_user_config_information_t> {
        auto image = stored_user_config(m_description.id);
        if (!image) {
            return image.status();
        }
        auto info = examine_user_config_image(image->data(), image->size());
        // Only a file changed behind the device's back can fail here.
        return info ? info : Expected<kelzo_fw_user_config_information_t>(KELZO_INTERNAL_FAILURE);
    });
}

Expected<Buffer> SimDevice::read_user_config()
{
    return journaled(m_description, "read_user_config", {},
                     [&] { return to_buffer(stored_user_config(m_description.id)); });
}

kelzo_status SimDevice::write_user_config(const MemoryView &buffer)
{
    return journaled(m_description, "write_user_config", {{"size", buffer.size()}}, [&] {
        if (!examine_user_config_image(buffer.data(), buffer.size())) {
            return KELZO_INVALID_ARGUMENT;
        }
        return flash_write(m_description.id, FLASH_USER_CONFIG, buffer.data(), buffer.size());
    });
}

kelzo_status SimDevice::erase_user_config()
{
    return journaled(m_description, "erase_user_config", {},
                     [&] { return flash_erase(m_description.id, FLASH_USER_CONFIG); });
}

} // namespace sim
} // namespace kelzort
