#include "sensor_config_command.hpp"

#include "not_available.hpp"

SensorConfigCommand::SensorConfigCommand(CLI::App &parent_app) : ContainerCommand(parent_app.add_subcommand("sensor-config", "Config sensor attached to the Kelzo chip"))
{
    // No children yet, so the container runs on its own.
    app->require_subcommand(0);
}

kelzo_status SensorConfigCommand::execute()
{
    return command_not_available("sensor-config");
}
