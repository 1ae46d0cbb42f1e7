// The "fw-control" container: firmware control operations on a device (identify, and the hidden reset,
// test-memories, action-list and debug).
#ifndef KELZORTCLI_FW_CONTROL_COMMAND_HPP
#define KELZORTCLI_FW_CONTROL_COMMAND_HPP

#include "container_command.hpp"
#include "device_command.hpp"

#include "kelzort/types.h"

#include <cstdint>
#include <string>

// Registers identify, reset, test-memories, action-list and debug as children; it has no device
// work of its own.
class FwControlCommand : public ContainerCommand {
public:
    explicit FwControlCommand(CLI::App &parent_app);
};

// Prints the device identity, and adds the extended information when --extended is given.
class FwControlIdentifyCommand : public DeviceCommand {
public:
    explicit FwControlIdentifyCommand(CLI::App &parent_app);

protected:
    kelzo_status execute_on_device(kelzort::Device &device) override;

private:
    // Set by --extended, which also prints boot source, clock rate, features, LCS and the nonzero
    // hex fields.
    bool m_is_extended = false;
};

class FwControlResetCommand : public DeviceCommand {
public:
    explicit FwControlResetCommand(CLI::App &parent_app);

protected:
    kelzo_status execute_on_device(kelzort::Device &device) override;

private:
    // Replaced by --reset-type, which is required, before execute_on_device runs.
    kelzo_reset_device_mode_t m_reset_mode = KELZO_RESET_DEVICE_MODE_CHIP;
};

class FwControlTestMemoriesCommand : public DeviceCommand {
public:
    explicit FwControlTestMemoriesCommand(CLI::App &parent_app);

protected:
    kelzo_status execute_on_device(kelzort::Device &device) override;
};

class FwControlDebugCommand : public ContainerCommand {
public:
    explicit FwControlDebugCommand(CLI::App &parent_app);
};

class FwControlDebugHaltContinueCommand : public DeviceCommand {
public:
    explicit FwControlDebugHaltContinueCommand(CLI::App &parent_app);

protected:
    kelzo_status execute_on_device(kelzort::Device &device) override;
};

// What identify prints, exposed for the unit tests.
enum FirmwareType : uint32_t { FIRMWARE_TYPE_APP = 1, FIRMWARE_TYPE_CORE = 2, FIRMWARE_TYPE_INVALID = 3 };
// Bit 31 set gives INVALID; otherwise bit 27 decides between CORE and APP.
FirmwareType firmware_type_from_revision(uint32_t revision);
std::string firmware_version_to_string(const kelzo_firmware_version_t &fw_version, bool is_release,
                                       bool extended_context_switch_buffer);
std::string supported_features_to_string(const kelzo_device_supported_features_t &features);

#endif
