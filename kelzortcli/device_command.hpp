// A command that runs once per selected device.
#ifndef KELZORTCLI_DEVICE_COMMAND_HPP
#define KELZORTCLI_DEVICE_COMMAND_HPP

#include "command.hpp"
#include "device_params.hpp"

#include "kelzort/device.hpp"

class DeviceCommand : public Command {
public:
    // Declares the device options ("*" accepted) on the application.
    explicit DeviceCommand(CLI::App *app);

    // Opens the selected devices and calls execute_on_device for each; returns the last failing status.
    kelzo_status execute() override;

protected:
    // Runs before the devices are opened; may clear print_device_id.
    virtual void pre_execute() {}
    virtual kelzo_status execute_on_device(kelzort::Device &device) = 0;

    // 0 when the selection designates exactly one device, 6 when it does not, or the scan's failure.
    kelzo_status validate_specific_device_is_given();

    CliDeviceParams device_params;
    bool print_device_id = true;
};

#endif
