/*
 * Registers measure-power without options; running it on a device only reports that this build
 * lacks it.
 */
#include "power_measurement_command.hpp"

#include "not_available.hpp"

PowerMeasurementSubcommand::PowerMeasurementSubcommand(CLI::App &parent_app) : DeviceCommand(parent_app.add_subcommand("measure-power", "Measures power consumption"))
{}

kelzo_status PowerMeasurementSubcommand::execute_on_device(kelzort::Device &)
{
    return command_not_available("measure-power");
}
