// The "measure-power" command; this build carries only its name and description.
#ifndef KELZORTCLI_POWER_MEASUREMENT_COMMAND_HPP
#define KELZORTCLI_POWER_MEASUREMENT_COMMAND_HPP

#include "device_command.hpp"

class PowerMeasurementSubcommand : public DeviceCommand {
public:
    explicit PowerMeasurementSubcommand(CLI::App &parent_app);

protected:
    kelzo_status execute_on_device(kelzort::Device &device) override;
};

#endif
