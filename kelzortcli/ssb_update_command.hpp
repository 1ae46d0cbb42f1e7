// The "ssb-update" command; this build carries only its name and description.
#ifndef KELZORTCLI_SSB_UPDATE_COMMAND_HPP
#define KELZORTCLI_SSB_UPDATE_COMMAND_HPP

#include "device_command.hpp"

class SSBUpdateCommand : public DeviceCommand {
public:
    explicit SSBUpdateCommand(CLI::App &parent_app);

protected:
    kelzo_status execute_on_device(kelzort::Device &device) override;
};

#endif
