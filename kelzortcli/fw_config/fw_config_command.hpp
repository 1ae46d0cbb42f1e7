// The "fw-config" command: the firmware user configuration read from a device as JSON, written to devices
// from a JSON file, or turned into an image file.
#ifndef KELZORTCLI_FW_CONFIG_COMMAND_HPP
#define KELZORTCLI_FW_CONFIG_COMMAND_HPP

#include "container_command.hpp"
#include "device_command.hpp"

#include <string>

class FwConfigCommand : public ContainerCommand {
public:
    explicit FwConfigCommand(CLI::App &parent_app);
};

class FwConfigReadSubcommand : public DeviceCommand {
public:
    explicit FwConfigReadSubcommand(CLI::App &parent_app);

protected:
    kelzo_status execute_on_device(kelzort::Device &device) override;

private:
    std::string m_output_file_path;
};

// Every selected device gets the configuration; the file is converted afresh for each.
class FwConfigWriteSubcommand : public DeviceCommand {
public:
    explicit FwConfigWriteSubcommand(CLI::App &parent_app);

protected:
    kelzo_status execute_on_device(kelzort::Device &device) override;

private:
    std::string m_input_file_path;
};

class FwConfigSerializeSubcommand : public Command {
public:
    explicit FwConfigSerializeSubcommand(CLI::App &parent_app);

    kelzo_status execute() override;

private:
    std::string m_input_file_path;
    std::string m_output_file_path;
};

#endif
