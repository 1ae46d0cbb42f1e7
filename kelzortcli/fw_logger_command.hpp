// The "fw-logger" command; this build carries only its name and description.
#ifndef KELZORTCLI_FW_LOGGER_COMMAND_HPP
#define KELZORTCLI_FW_LOGGER_COMMAND_HPP

#include "device_command.hpp"

class FwLoggerCommand : public DeviceCommand {
public:
    explicit FwLoggerCommand(CLI::App &parent_app);

protected:
    kelzo_status execute_on_device(kelzort::Device &device) override;
};

#endif
