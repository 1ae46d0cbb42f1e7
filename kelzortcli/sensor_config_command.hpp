// The "sensor-config" command; this build carries only its name and description.
#ifndef KELZORTCLI_SENSOR_CONFIG_COMMAND_HPP
#define KELZORTCLI_SENSOR_CONFIG_COMMAND_HPP

#include "container_command.hpp"

class SensorConfigCommand : public ContainerCommand {
public:
    explicit SensorConfigCommand(CLI::App &parent_app);

    kelzo_status execute() override;
};

#endif
