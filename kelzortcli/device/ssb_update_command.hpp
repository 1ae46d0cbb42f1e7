// The "ssb-update" command: writes a second-stage boot image into each selected device's flash.
#ifndef KELZORTCLI_SSB_UPDATE_COMMAND_HPP
#define KELZORTCLI_SSB_UPDATE_COMMAND_HPP

#include "device_command.hpp"

#include <string>

class SSBUpdateCommand : public DeviceCommand {
public:
    explicit SSBUpdateCommand(CLI::App &parent_app);

protected:
    kelzo_status execute_on_device(kelzort::Device &device) override;

private:
    std::string m_second_stage_path;
};

#endif
