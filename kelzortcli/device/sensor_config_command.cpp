/*
 * Builds the "sensor-config" command group and its seven subcommands; each one parses its
 * arguments into fields and passes them to a single device call. One sensor-type table serves both
 * directions: store-sensor-config maps names to values, and the sections printout maps stored
 * values back to names. Shared option helpers give the subcommands that use them the same
 * section-index and configuration options. The printout takes a raw buffer from the device, checks
 * its size and copies each fixed-size record out before printing it.
 */
#include "device/sensor_config_command.hpp"

#include "cli_extensions.hpp"

#include "common/check.hpp"

#include <cstring>
#include <iostream>
#include <vector>

namespace {

// Built on the first call and returned by reference after that; entries are searched in the order
// listed.
const std::vector<EnumTransformerEntry<kelzo_sensor_types_t>> &sensor_types()
{
    static const std::vector<EnumTransformerEntry<kelzo_sensor_types_t>> TYPES = {
        {"SENSOR_GENERIC", KELZO_SENSOR_TYPES_GENERIC},   {"ONSEMI_AR0220AT", KELZO_SENSOR_TYPES_ONSEMI_AR0220AT},
        {"SENSOR_RASPICAM", KELZO_SENSOR_TYPES_RASPICAM}, {"ONSEMI_AS0149AT", KELZO_SENSOR_TYPES_ONSEMI_AS0149AT},
        {"KELZO4_ISP", KELZO_SENSOR_TYPES_KELZO4_ISP},
    };
    return TYPES;
}

// Used by load-config and reset-sensor, while get-config declares its own index with a range
// check.
void add_section_index_option(CLI::App *app, uint8_t &section_index)
{
    app->add_option("section_index", section_index, "Sensor index")->required();
}

// Shared by store-sensor-config and store_isp_config. All five options are optional and keep
// SensorConfigParams' defaults when absent, and only the name shows its default in help.
void add_config_options(CLI::App *app, SensorConfigParams &params)
{
    app->add_option("--reset-config-size", params.reset_config_size, "The size of the reset configuration data");
    app->add_option("--config-height", params.config_height, "Configuration resolution height");
    app->add_option("--config-width", params.config_width, "Configuration resolution width");
    app->add_option("--config-fps", params.config_fps, "Configuration resolution fps");
    app->add_option("--config-name", params.config_name, "Configuration name")->capture_default_str();
}

} // namespace

kelzort::Expected<std::string> convert_sensor_type_to_string(uint32_t sensor_type)
{
    // This is a linear search on the raw 32-bit value, so a value the device reports that has no
    // entry simply matches nothing.
    for (const auto &type : sensor_types()) {
        if (static_cast<uint32_t>(type.value) == sensor_type) {
            return std::string(type.name);
        }
    }
    KELZORT_LOG_ERROR_AT("Failed converting sensor type to string");
    return KELZO_NOT_FOUND;
}

SensorConfigCommand::SensorConfigCommand(CLI::App &parent_app)
    : ContainerCommand(parent_app.add_subcommand("sensor-config", "Config sensor attached to the Kelzo chip"))
{
    // Subcommands are added in this order, and help lists them in the same order.
    add_command<SensorStoreConfigSubcommand>();
    add_command<SensorLoadConfigSubcommand>();
    add_command<SensorResetSubcommand>();
    add_command<SensorSectionsInfoSubcommand>();
    add_command<SensorDumpConfigSubcommand>();
    add_command<SensorStoreISPConfigSubcommand>();
    add_command<SensorSetGenericSlaveSubcommand>();
}

SensorStoreConfigSubcommand::SensorStoreConfigSubcommand(CLI::App &parent_app)
    : DeviceCommand(parent_app.add_subcommand("store-sensor-config", "Store a sensor configuration to a Kelzo device"))
{
    app->add_option("section_index", m_params.section_index, "Sensor index")->required();
    app->add_option("config_file_path", m_config_file_path, "Config file path (csv)")
        ->check(CLI::ExistingFile)
        ->required();
    // The transformer turns a name such as ONSEMI_AR0220AT into its enum value, and type_name only
    // changes the placeholder shown in help.
    app->add_option("sensor_type", m_params.sensor_type, "Type of sensor")
        ->required()
        ->type_name("ENUM")
        ->transform(EnumTransformer<kelzo_sensor_types_t>(sensor_types()));
    add_config_options(app, m_params);
}

kelzo_status SensorStoreConfigSubcommand::execute_on_device(kelzort::Device &device)
{
    return device.sensor_store_config(m_params.section_index, static_cast<uint32_t>(m_params.sensor_type),
                                      m_params.reset_config_size, m_params.config_height, m_params.config_width,
                                      m_params.config_fps, m_config_file_path, m_params.config_name);
}

SensorLoadConfigSubcommand::SensorLoadConfigSubcommand(CLI::App &parent_app)
    : DeviceCommand(
          parent_app.add_subcommand("load-config", "Load the sensor configuration stored in the given section"))
{
    add_section_index_option(app, m_section_index);
}

kelzo_status SensorLoadConfigSubcommand::execute_on_device(kelzort::Device &device)
{
    return device.sensor_load_and_start_config(m_section_index);
}

SensorResetSubcommand::SensorResetSubcommand(CLI::App &parent_app)
    : DeviceCommand(parent_app.add_subcommand("reset-sensor", "Load reset configuration stored in the given section"))
{
    add_section_index_option(app, m_section_index);
}

kelzo_status SensorResetSubcommand::execute_on_device(kelzort::Device &device)
{
    return device.sensor_reset(m_section_index);
}

SensorSectionsInfoSubcommand::SensorSectionsInfoSubcommand(CLI::App &parent_app)
    : DeviceCommand(parent_app.add_subcommand("get-sections-info", "Get the flash sections information"))
{}

kelzo_status SensorSectionsInfoSubcommand::execute_on_device(kelzort::Device &device)
{
    // The device returns raw bytes, and all parsing lives in the static printer so that a buffer
    // can be printed without a device.
    TRY(sections_info, device.sensor_get_sections_info());
    return print_sections_info(sections_info.data(), sections_info.size());
}

kelzo_status SensorSectionsInfoSubcommand::print_sections_info(const uint8_t *data, size_t size)
{
    // The buffer must hold exactly eight 120-byte records, 960 bytes. A reply of any other size
    // fails before any record is read, which keeps every copy below inside the buffer.
    CHECK(SENSOR_SECTIONS_INFO_SIZE == size, KELZO_INVALID_CONTROL_RESPONSE,
          "Sections information of {} bytes, expected {} ({} sections of {} bytes)", size, SENSOR_SECTIONS_INFO_SIZE,
          SENSOR_SECTIONS_COUNT, sizeof(SensorSectionInfo));

    for (uint32_t i = 0; i < SENSOR_SECTIONS_COUNT; ++i) {
        SensorSectionInfo section{};
        // Copying into a packed local avoids reading unaligned fields through a cast pointer;
        // record i starts at byte i * 120, so section 2 starts at byte 240.
        std::memcpy(&section, data + i * sizeof(SensorSectionInfo), sizeof(section));

        std::cout << "======== section_index: " << i << " =========" << std::endl;
        // For a free section only its header and a note are printed; its other fields are not
        // read, so an unknown sensor type there does not fail the command.
        if (section.is_free) {
            std::cout << "Section is not active\n" << std::endl;
            continue;
        }
        const char *reset_config = section.no_reset_config ? "not valid" : "valid";
        // In an active section, a sensor type with no table entry ends the whole printout with
        // that error, after the earlier sections have already been printed.
        TRY(sensor_type, convert_sensor_type_to_string(section.sensor_type), "Failed convert sensor type to string");
        // The name field need not end in a zero byte: the text stops at the first zero byte, or
        // takes all 100 bytes when there is none.
        const auto *name_end =
            static_cast<const char *>(std::memchr(section.config_name, '\0', sizeof(section.config_name)));
        const std::string config_name(section.config_name, (nullptr == name_end)
                                                               ? sizeof(section.config_name)
                                                               : static_cast<size_t>(name_end - section.config_name));

        std::cout << "Configuration Name:               " << config_name << "\n";
        std::cout << "Sensor Type:                      " << sensor_type << "\n";
        // Only whole 15-byte lines are counted, so a size of 47 bytes shows 3 lines.
        std::cout << "Configuration lines number:       " << (section.config_size / SENSOR_CONFIG_LINE_SIZE) << "\n";
        std::cout << "Configuration size in bytes:      " << section.config_size << "\n";
        std::cout << "Reset configuration:              " << reset_config << "\n";
        std::cout << "Reset configuration lines number: " << section.reset_config_lines << "\n";
        // These 16-bit fields print as numbers; only 8-bit types would stream as characters.
        std::cout << "Configuration resolution:         [height " << section.config_height << " : width "
                  << section.config_width << "]\n";
        std::cout << "Configuration fps:                " << section.config_fps << "\n";
        std::cout << "Section configuration version:    " << section.section_version << "\n";
        std::cout << "Section is active\n" << std::endl;
    }
    return KELZO_SUCCESS;
}

SensorDumpConfigSubcommand::SensorDumpConfigSubcommand(CLI::App &parent_app)
    : DeviceCommand(parent_app.add_subcommand("get-config",
                                              "Dumps the configuration stored in the given section into a csv file"))
{
    // Allows 0 to 7 and is checked at parse time, unlike the index options of load-config and
    // reset-sensor.
    app->add_option("section_index", m_section_index, "Sensor index")
        ->check(CLI::Range(0, static_cast<int>(SENSOR_SECTIONS_COUNT - 1)))
        ->required();
    app->add_option("config_file_path", m_config_file_path, "File path to write section configuration")->required();
}

kelzo_status SensorDumpConfigSubcommand::execute_on_device(kelzort::Device &device)
{
    // Only a specific device is accepted; without one the command fails before the dump call.
    CHECK_SUCCESS(validate_specific_device_is_given(),
                  "'sensor-config get-config' command should get a specific device-id.");
    return device.sensor_dump_config(m_section_index, m_config_file_path);
}

// The help text gives the target section as the number in ISP_SECTION_INDEX; the command takes no
// section index or sensor type of its own.
SensorStoreISPConfigSubcommand::SensorStoreISPConfigSubcommand(CLI::App &parent_app)
    : DeviceCommand(parent_app.add_subcommand("store_isp_config",
                                              "Store an ISP configuration to Kelzo device, in section index " +
                                                  std::to_string(ISP_SECTION_INDEX)))
{
    app->add_option("isp_static_config_file_path", m_isp_static_config_file_path, "ISP static config file path")
        ->required();
    app->add_option("isp_runtime_config_file_path", m_isp_runtime_config_file_path, "ISP runtime config file path")
        ->required();
    // Only the five shared options of m_params are passed on; its section index and sensor type
    // are not.
    add_config_options(app, m_params);
}

kelzo_status SensorStoreISPConfigSubcommand::execute_on_device(kelzort::Device &device)
{
    return device.store_isp_config(m_params.reset_config_size, m_params.config_height, m_params.config_width,
                                   m_params.config_fps, m_isp_static_config_file_path, m_isp_runtime_config_file_path,
                                   m_params.config_name);
}

SensorSetGenericSlaveSubcommand::SensorSetGenericSlaveSubcommand(CLI::App &parent_app)
    : DeviceCommand(parent_app.add_subcommand("set_generic_slave", "Set a custom i2c slave that can be used"))
{
    app->add_option("slave_address", m_slave_address, "The address of the i2c slave")->required();
    app->add_option("register_address_size", m_register_address_size, "Slave offset length in bytes")->required();
    app->add_option("bus_index", m_bus_index, "The bus number the i2c slave is connected to")->required();
    // This takes a value rather than acting as a flag, and help shows false as its default.
    app->add_option("--should-hold-bus", m_should_hold_bus, "Should hold the bus during the read")
        ->default_str("false");
    // The transformer maps the name to the enum value stored in the byte; when the option is
    // absent the value is big-endian.
    app->add_option("--slave-endianness", m_slave_endianness, "")
        ->transform(EnumTransformer<kelzo_endianness_t>({
            {"BIG_ENDIAN", KELZO_BIG_ENDIAN},
            {"LITTLE_ENDIAN", KELZO_LITTLE_ENDIAN},
        }))
        ->default_val(static_cast<int>(KELZO_BIG_ENDIAN));
}

kelzo_status SensorSetGenericSlaveSubcommand::execute_on_device(kelzort::Device &device)
{
    // The hold choice is sent as 1 or 0.
    return device.sensor_set_generic_i2c_slave(m_slave_address, m_register_address_size, m_bus_index,
                                               m_should_hold_bus ? 1 : 0, m_slave_endianness);
}
