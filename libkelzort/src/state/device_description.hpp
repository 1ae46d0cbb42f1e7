// What the simulated runtime knows about one device, as read from the device set.
#ifndef KELZORT_SIM_DEVICE_DESCRIPTION_HPP
#define KELZORT_SIM_DEVICE_DESCRIPTION_HPP

#include "kelzort/device.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelzort {
namespace sim {

// "Fail operation O with status S", optionally only after `after` successful calls and only for one argument.
struct FaultRule {
    std::string operation;
    kelzo_status status = KELZO_INTERNAL_FAILURE;
    uint64_t after = 0;
    std::optional<std::string> argument;
};

struct FirmwareDescription {
    uint32_t major = 4;
    uint32_t minor = 19;
    uint32_t revision = 0;
    bool is_release = true;
    bool extended_context_switch_buffer = false;
    uint32_t protocol_version = 2;
    uint32_t logger_version = 0;
};

struct IdentityDescription {
    std::string board_name = "Kelzo-SIM";
    std::string serial_number = "SIM0000000000001";
    std::string part_number = "KZ-SIM-0001";
    std::string product_name = "Simulated accelerator";
    uint32_t boot_source = 1; // 1 PCIe, 2 flash
    std::array<uint8_t, 32> soc_id{};
    uint8_t lcs = 3;
    std::array<uint8_t, 6> eth_mac_address{};
    std::array<uint8_t, 12> unit_level_tracking_id{};
    std::array<uint8_t, 24> soc_pm_values{};
};

struct FeaturesDescription {
    bool ethernet = false;
    bool mipi = false;
    bool pcie = true;
    bool current_monitoring = true;
    bool mdio = false;
};

struct CapabilitiesDescription {
    bool power = true;
    bool current = true;
    bool temperature = true;
};

// Steady readings the device reports.
struct SensorReadings {
    float power = 1.485f;          // W
    float current = 450.0f;        // mA
    float bus_voltage = 3300.0f;   // mV
    float shunt_voltage = 2.25f;   // mV
    float ts0_temperature = 45.0f; // degrees Celsius
    float ts1_temperature = 46.5f;
    uint16_t temperature_sample_count = 1; // samples behind each chip-temperature reading
};

// A notification the device sends once a callback for its id is registered: after `delay_ms`, then every
// `interval_ms` (0: once) while the registration lasts.
struct NotificationPlan {
    kelzo_notification_id_t id = KELZO_NOTIFICATION_ID_DEBUG;
    kelzo_notification_message_parameters_t body{};
    uint32_t delay_ms = 0;
    uint32_t interval_ms = 0;
};

// Ways a device can misreport, so that callers' checks of what a device returns can be tested.
struct QuirksDescription {
    std::optional<uint32_t> sections_info_size; // the sections-information buffer is cut or padded to this size
    uint32_t read_log_overcount = 0;            // read_log reports the view's size plus this when it took bytes
};

// Largest text each identity field can carry in the device's identity record.
constexpr size_t BOARD_NAME_MAX = 32;
constexpr size_t SERIAL_NUMBER_MAX = 16;
constexpr size_t PART_NUMBER_MAX = 16;
constexpr size_t PRODUCT_NAME_MAX = 45;

struct DeviceDescription {
    std::string id = "0000:01:00.0"; // PCIe ids are kept in the full lower-case form
    Device::Type type = Device::PCIE;
    uint32_t architecture = 1;
    uint32_t clock_hz = 400000000;
    FirmwareDescription firmware;
    IdentityDescription identity;
    FeaturesDescription features;
    CapabilitiesDescription capabilities;
    SensorReadings sensors;
    // Ethernet devices: the host interface (name, IPv4 address) they answer through; unset answers on any.
    std::optional<std::string> interface_name;
    std::optional<std::string> host_address;
    // Text the firmware writes to each CPU's log whenever the device is opened.
    std::array<std::string, 2> firmware_log;
    std::vector<NotificationPlan> notifications;
    QuirksDescription quirks;
    std::vector<FaultRule> faults;
};

} // namespace sim
} // namespace kelzort

#endif
