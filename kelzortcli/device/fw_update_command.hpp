// The "fw-update" command: writes a firmware image into each selected device's flash.
#ifndef KELZORTCLI_FW_UPDATE_COMMAND_HPP
#define KELZORTCLI_FW_UPDATE_COMMAND_HPP

#include "device_command.hpp"

#include <string>

class FwUpdateCommand : public DeviceCommand {
public:
    explicit FwUpdateCommand(CLI::App &parent_app);

protected:
    kelzo_status execute_on_device(kelzort::Device &device) override;

private:
    std::string m_firmware_path;
    bool m_skip_reset = false;
};

#endif
