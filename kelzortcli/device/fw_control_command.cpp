/*
 * Implements the "fw-control" command tree and the text helpers it prints with. FwControlCommand
 * and FwControlDebugCommand only register child commands. Each leaf command is a DeviceCommand
 * whose execute_on_device makes one or more device calls and prints the result. Identify prints
 * the identity fields, and with --extended it adds the extended information. Reset, test-memories
 * and debug continue each make a single device call and report success. Free functions turn
 * architecture, boot source, firmware revision and feature flags into display text.
 */
#include "device/fw_control_command.hpp"

#include "cli_extensions.hpp"
#include "device/download_action_list_command.hpp"

#include "common/check.hpp"
#include "common/hex_string.hpp"

#include <algorithm>
#include <cstring>
#include <iostream>

namespace {

// Any architecture not listed here prints as "Unknown".
const char *architecture_name(kelzo_device_architecture_e architecture)
{
    switch (architecture) {
    case KELZO_ARCH_KELZO4:
        return "KELZO4";
    case KELZO_ARCH_KELZO4L:
        return "KELZO4L";
    case KELZO_ARCH_KELZO9H:
        return "KELZO9H";
    case KELZO_ARCH_VORNA:
        return "VORNA";
    case KELZO_ARCH_KELZO9M:
        return "KELZO9M";
    case KELZO_ARCH_KELZO6H:
        return "KELZO6H";
    default:
        return "Unknown";
    }
}

const char *boot_source_name(kelzo_device_boot_source_t boot_source)
{
    switch (boot_source) {
    case KELZO_DEVICE_BOOT_SOURCE_PCIE:
        return "PCIE";
    case KELZO_DEVICE_BOOT_SOURCE_FLASH:
        return "FLASH";
    default:
        return "Unknown";
    }
}

// A text field of the identity: up to its first zero byte, at most `length` bytes, never past the field.
std::string identity_text(const char *field, size_t field_size, uint8_t length)
{
    // The reported length is clamped to the buffer, so a length of 20 on a 16-byte field reads
    // only 16 bytes. memchr then cuts the text at the first zero byte, so "AB\0..." gives "AB".
    const size_t bound = std::min<size_t>(length, field_size);
    const auto *end = static_cast<const char *>(std::memchr(field, '\0', bound));
    const std::string text(field, (nullptr == end) ? bound : static_cast<size_t>(end - field));
    // An empty result, whether from a zero length or a leading zero byte, prints as "<N/A>".
    return text.empty() ? "<N/A>" : text;
}

void print_bytes_as_hex(const uint8_t *bytes, size_t count, const std::string &separator)
{
    std::cout << bytes_to_hex_string(bytes, count, true, separator) << std::endl;
}

// A field of all zero bytes is one the device does not report: no line for it.
template <size_t N>
void print_hex_field(const char *label, const uint8_t (&bytes)[N], const std::string &separator = "")
{
    // Checks the whole array, so a field with any nonzero byte is printed in full, zeros included.
    if (std::any_of(bytes, bytes + N, [](uint8_t byte) { return 0 != byte; })) {
        std::cout << label;
        print_bytes_as_hex(bytes, N, separator);
    }
}

kelzo_status print_extended_device_information(kelzort::Device &device)
{
    // TRY returns the failure status at once, before anything is printed.
    TRY(info, device.get_extended_device_information());

    std::cout << "Boot source: " << boot_source_name(info.boot_source) << std::endl;
    // Hz are divided down to whole MHz, so 400000000 prints as 400MHz.
    std::cout << "Neural Network Core Clock Rate: " << (info.neural_network_core_clock_rate / 1000000) << "MHz"
              << std::endl;
    const auto features = supported_features_to_string(info.supported_features);
    // When no feature flag is set, the line is left out rather than printed empty.
    if (!features.empty()) {
        std::cout << "Device supported features: " << features << std::endl;
    }
    // The cast makes the value print as a number.
    std::cout << "LCS: " << static_cast<uint32_t>(info.lcs) << std::endl;
    print_hex_field("SoC ID: ", info.soc_id);
    // Only the MAC address gets a separator, ":", between its bytes.
    print_hex_field("MAC Address: ", info.eth_mac_address, ":");
    print_hex_field("ULT ID: ", info.unit_level_tracking_id);
    print_hex_field("PM Values: ", info.soc_pm_values);
    return KELZO_SUCCESS;
}

} // namespace

FirmwareType firmware_type_from_revision(uint32_t revision)
{
    // Bit 31 marks the revision invalid before bit 27 is looked at. Otherwise bit 27 set means
    // core: 0x08000005 is core, and 0x00000005 is app.
    if (revision & (1u << 31)) {
        return FIRMWARE_TYPE_INVALID;
    }
    return (revision & (1u << 27)) ? FIRMWARE_TYPE_CORE : FIRMWARE_TYPE_APP;
}

std::string firmware_version_to_string(const kelzo_firmware_version_t &fw_version, bool is_release,
                                       bool extended_context_switch_buffer)
{
    const char *type = "invalid";
    switch (firmware_type_from_revision(fw_version.revision)) {
    case FIRMWARE_TYPE_APP:
        type = "app";
        break;
    case FIRMWARE_TYPE_CORE:
        type = "core";
        break;
    default:
        break;
    }
    // The revision is printed with its flag bits: major 4, minor 2, revision 134217733 (1<<27 plus
    // 5), release gives "4.2.134217733 (release,core)".
    std::string text = std::to_string(fw_version.major) + "." + std::to_string(fw_version.minor) + "." +
                       std::to_string(fw_version.revision) + " (" + (is_release ? "release" : "develop") + "," + type;
    if (extended_context_switch_buffer) {
        text += ",extended context switch buffer";
    }
    return text + ")";
}

std::string supported_features_to_string(const kelzo_device_supported_features_t &features)
{
    std::string text;
    if (features.current_monitoring) {
        text += "Current Monitoring, ";
    }
    if (features.ethernet) {
        text += "Ethernet, ";
    }
    if (features.mipi) {
        text += "MIPI, ";
    }
    if (features.mdio) {
        text += "MDIO, ";
    }
    if (features.pcie) {
        text += "PCIE, ";
    }
    // Each name was added with a trailing ", ", so cutting at the last comma removes the final
    // one: Ethernet and PCIE give "Ethernet, PCIE". With no flags the text stays empty.
    const auto last_comma = text.rfind(',');
    return (std::string::npos == last_comma) ? text : text.substr(0, last_comma);
}

FwControlCommand::FwControlCommand(CLI::App &parent_app)
    : ContainerCommand(parent_app.add_subcommand("fw-control", "Useful firmware control operations"))
{
    // The order here is the order of the help listing; the hidden ones work but are not listed.
    add_command<FwControlIdentifyCommand>();
    // The true argument marks these four commands as hidden.
    add_command<FwControlResetCommand>(true);
    add_command<FwControlTestMemoriesCommand>(true);
    add_command<DownloadActionListCommand>(true);
    add_command<FwControlDebugCommand>(true);
}

FwControlIdentifyCommand::FwControlIdentifyCommand(CLI::App &parent_app)
    : DeviceCommand(parent_app.add_subcommand("identify", "Displays general information about the device"))
{
    // Sets m_is_extended, which adds the extended device information after the identity.
    app->add_flag("--extended", m_is_extended, "Print device extended information");
}

kelzo_status FwControlIdentifyCommand::execute_on_device(kelzort::Device &device)
{
    // The identity is fetched once, and every field below comes from this copy.
    TRY(identity, device.identify());

    std::cout << "Identifying board" << std::endl;
    std::cout << "Control Protocol Version: " << identity.protocol_version << std::endl;
    std::cout << "Firmware Version: "
              << firmware_version_to_string(identity.fw_version, identity.is_release,
                                            identity.extended_context_switch_buffer)
              << std::endl;
    std::cout << "Logger Version: " << identity.logger_version << std::endl;
    // The board name is taken by its length alone, zero bytes and all.
    std::cout << "Board Name: "
              << std::string(identity.board_name,
                             std::min<size_t>(identity.board_name_length, sizeof(identity.board_name)))
              << std::endl;
    std::cout << "Device Architecture: " << architecture_name(identity.device_architecture) << std::endl;
    std::cout << "Serial Number: "
              << identity_text(identity.serial_number, sizeof(identity.serial_number), identity.serial_number_length)
              << std::endl;
    std::cout << "Part Number: "
              << identity_text(identity.part_number, sizeof(identity.part_number), identity.part_number_length)
              << std::endl;
    std::cout << "Product Name: "
              << identity_text(identity.product_name, sizeof(identity.product_name), identity.product_name_length)
              << std::endl;

    if (m_is_extended) {
        // A failure here is logged where it happens; the identity above stands.
        (void)print_extended_device_information(device);
    }
    std::cout << std::endl;
    return KELZO_SUCCESS;
}

FwControlResetCommand::FwControlResetCommand(CLI::App &parent_app)
    : DeviceCommand(parent_app.add_subcommand("reset", "Resets the device"))
{
    // Maps the command-line names to reset modes; EnumTransformer rejects any other name.
    const std::vector<EnumTransformerEntry<kelzo_reset_device_mode_t>> modes = {
        {"chip", KELZO_RESET_DEVICE_MODE_CHIP},
        {"nn_core", KELZO_RESET_DEVICE_MODE_NN_CORE},
        {"soft", KELZO_RESET_DEVICE_MODE_SOFT},
        {"forced_soft", KELZO_RESET_DEVICE_MODE_FORCED_SOFT},
    };
    // Required, so the member's default never reaches the device call from the command line.
    app->add_option("--reset-type", m_reset_mode, "Reset type")
        ->required()
        ->type_name("ENUM")
        ->transform(EnumTransformer<kelzo_reset_device_mode_t>(modes));
}

kelzo_status FwControlResetCommand::execute_on_device(kelzort::Device &device)
{
    // Success is printed only when the device call returns success.
    CHECK_SUCCESS(device.reset(m_reset_mode), "Failed reset device");
    std::cout << "Board has been reset successfully" << std::endl;
    return KELZO_SUCCESS;
}

FwControlTestMemoriesCommand::FwControlTestMemoriesCommand(CLI::App &parent_app)
    : DeviceCommand(parent_app.add_subcommand("test-memories", "Run a test of the chip's memories"))
{}

kelzo_status FwControlTestMemoriesCommand::execute_on_device(kelzort::Device &device)
{
    CHECK_SUCCESS(device.test_chip_memories(), "Failed memory test");
    std::cout << "Memory test has completed successfully" << std::endl;
    return KELZO_SUCCESS;
}

FwControlDebugCommand::FwControlDebugCommand(CLI::App &parent_app)
    : ContainerCommand(parent_app.add_subcommand("debug", "Access to usefull debug operations"))
{
    // Its only child is "continue".
    add_command<FwControlDebugHaltContinueCommand>();
}

FwControlDebugHaltContinueCommand::FwControlDebugHaltContinueCommand(CLI::App &parent_app)
    : DeviceCommand(parent_app.add_subcommand("continue", "Continue breakpoint action"))
{}

kelzo_status FwControlDebugHaltContinueCommand::execute_on_device(kelzort::Device &device)
{
    // The breakpoint argument is always 0 here.
    CHECK_SUCCESS(device.continue_context_switch_breakpoint(0), "Failed to excute debug operation");
    std::cout << "Control Operation Debug Continue completed successfully" << std::endl;
    return KELZO_SUCCESS;
}
