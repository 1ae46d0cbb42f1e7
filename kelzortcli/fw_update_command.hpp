// The "fw-update" command; this build carries only its name and description.
#ifndef KELZORTCLI_FW_UPDATE_COMMAND_HPP
#define KELZORTCLI_FW_UPDATE_COMMAND_HPP

#include "device_command.hpp"

class FwUpdateCommand : public DeviceCommand {
public:
    explicit FwUpdateCommand(CLI::App &parent_app);

protected:
    kelzo_status execute_on_device(kelzort::Device &device) override;
};

#endif
