// The "sensor-config" command: image-sensor configurations in the device's eight flash sections.
#ifndef KELZORTCLI_SENSOR_CONFIG_COMMAND_HPP
#define KELZORTCLI_SENSOR_CONFIG_COMMAND_HPP

#include "container_command.hpp"
#include "device_command.hpp"

#include "kelzort/expected.hpp"
#include "kelzort/types.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The number of records in the sections information, and so the get-config index range of 0 to 7.
constexpr uint32_t SENSOR_SECTIONS_COUNT = 8;
// Used here only in store_isp_config's help text.
constexpr uint32_t ISP_SECTION_INDEX = 7;
// Bytes per configuration line; the printout divides config_size by it to count lines.
constexpr uint32_t SENSOR_CONFIG_LINE_SIZE = 15;

#pragma pack(push, 1)
// One section's record in the device's sections information, little-endian.
struct SensorSectionInfo {
    // Looked up in the sensor-type table when a section is printed.
    uint32_t sensor_type;
    uint32_t config_size;
    uint16_t reset_config_lines;
    // Non-zero marks an empty section, whose other fields are not printed.
    uint8_t is_free;
    // Non-zero prints the reset configuration as not valid.
    uint8_t no_reset_config;
    uint16_t config_height;
    uint16_t config_width;
    uint16_t config_fps;
    uint16_t section_version;
    // A fixed 100 bytes that need not end in a zero byte.
    char config_name[100];
};
#pragma pack(pop)
// These asserts pin the record to 120 bytes and its fields to fixed offsets, so any change to the
// struct fails to compile instead of misreading records copied from the device buffer.
static_assert(sizeof(SensorSectionInfo) == 120, "sensor section record");
static_assert(offsetof(SensorSectionInfo, reset_config_lines) == 8, "reset lines offset");
static_assert(offsetof(SensorSectionInfo, is_free) == 10, "is_free offset");
static_assert(offsetof(SensorSectionInfo, config_height) == 12, "height offset");
static_assert(offsetof(SensorSectionInfo, section_version) == 18, "version offset");
static_assert(offsetof(SensorSectionInfo, config_name) == 20, "name offset");

// 960 bytes, the only reply size print_sections_info accepts.
constexpr size_t SENSOR_SECTIONS_INFO_SIZE = SENSOR_SECTIONS_COUNT * sizeof(SensorSectionInfo);

// The values both store subcommands pass; section and type only by store-sensor-config.
struct SensorConfigParams {
    uint32_t section_index = 0;
    kelzo_sensor_types_t sensor_type = KELZO_SENSOR_TYPES_GENERIC;
    uint32_t reset_config_size = 0;
    uint16_t config_height = 0;
    uint16_t config_width = 0;
    uint16_t config_fps = 0;
    // Sent as the name when --config-name is absent, and shown as the default in help.
    std::string config_name = "UNINITIALIZED";
};

class SensorConfigCommand : public ContainerCommand {
public:
    explicit SensorConfigCommand(CLI::App &parent_app);
};

class SensorStoreConfigSubcommand : public DeviceCommand {
public:
    explicit SensorStoreConfigSubcommand(CLI::App &parent_app);

protected:
    kelzo_status execute_on_device(kelzort::Device &device) override;

private:
    SensorConfigParams m_params;
    std::string m_config_file_path;
};

class SensorLoadConfigSubcommand : public DeviceCommand {
public:
    explicit SensorLoadConfigSubcommand(CLI::App &parent_app);

protected:
    kelzo_status execute_on_device(kelzort::Device &device) override;

private:
    uint8_t m_section_index = 0;
};

class SensorResetSubcommand : public DeviceCommand {
public:
    explicit SensorResetSubcommand(CLI::App &parent_app);

protected:
    kelzo_status execute_on_device(kelzort::Device &device) override;

private:
    uint8_t m_section_index = 0;
};

class SensorSectionsInfoSubcommand : public DeviceCommand {
public:
    explicit SensorSectionsInfoSubcommand(CLI::App &parent_app);

    // Prints the eight records of a sections-information buffer; refuses one of another size.
    static kelzo_status print_sections_info(const uint8_t *data, size_t size);

protected:
    kelzo_status execute_on_device(kelzort::Device &device) override;
};

class SensorDumpConfigSubcommand : public DeviceCommand {
public:
    explicit SensorDumpConfigSubcommand(CLI::App &parent_app);

protected:
    kelzo_status execute_on_device(kelzort::Device &device) override;

private:
    uint8_t m_section_index = 0;
    std::string m_config_file_path;
};

class SensorStoreISPConfigSubcommand : public DeviceCommand {
public:
    explicit SensorStoreISPConfigSubcommand(CLI::App &parent_app);

protected:
    kelzo_status execute_on_device(kelzort::Device &device) override;

private:
    SensorConfigParams m_params;
    std::string m_isp_static_config_file_path;
    std::string m_isp_runtime_config_file_path;
};

class SensorSetGenericSlaveSubcommand : public DeviceCommand {
public:
    explicit SensorSetGenericSlaveSubcommand(CLI::App &parent_app);

protected:
    kelzo_status execute_on_device(kelzort::Device &device) override;

private:
    uint16_t m_slave_address = 0;
    uint8_t m_register_address_size = 0;
    uint8_t m_bus_index = 0;
    bool m_should_hold_bus = false;
    // Holds the enum value as one byte, set from a name by the --slave-endianness transformer.
    uint8_t m_slave_endianness = KELZO_BIG_ENDIAN;
};

// The sensor type's name; 61, logged, for a value without one.
kelzort::Expected<std::string> convert_sensor_type_to_string(uint32_t sensor_type);

#endif
