// The hidden "board-config" command: a device's board configuration copied byte for byte to or from a file.
#ifndef KELZORTCLI_BOARD_CONFIG_COMMAND_HPP
#define KELZORTCLI_BOARD_CONFIG_COMMAND_HPP

#include "container_command.hpp"
#include "device_command.hpp"

#include <string>

class BoardConfigCommand : public ContainerCommand {
public:
    explicit BoardConfigCommand(CLI::App &parent_app);
};

// The file appears whole or not at all; a previous file stays as it was when anything fails.
class BoardConfigReadSubcommand : public DeviceCommand {
public:
    explicit BoardConfigReadSubcommand(CLI::App &parent_app);

protected:
    kelzo_status execute_on_device(kelzort::Device &device) override;

private:
    std::string m_output_file_path;
};

class BoardConfigWriteSubcommand : public DeviceCommand {
public:
    explicit BoardConfigWriteSubcommand(CLI::App &parent_app);

protected:
    kelzo_status execute_on_device(kelzort::Device &device) override;

private:
    std::string m_input_file_path;
};

#endif
