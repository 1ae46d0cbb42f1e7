// Sensor and ISP configurations of a simulated device, one flash image per section.
#include "sim/control/sim_device.hpp"
#include "sim/control/sim_flash.hpp"
#include "sim/control/sim_operation.hpp"

namespace kelzort {
namespace sim {
namespace {

// Each section is its own flash image; for example, section 3 is "sensor_section_3.bin".
std::string section_image_name(uint32_t section_index)
{
    return "sensor_section_" + std::to_string(section_index) + ".bin";
}

} // namespace

// Every section operation goes through this call. An index out of range gives
// KELZO_INVALID_ARGUMENT, an absent image returns flash_read's status unchanged, and a present
// image is returned only after check_sensor_section accepts it.
Expected<std::vector<uint8_t>> SimDevice::sensor_section(uint32_t section_index)
{
    if (section_index >= SENSOR_SECTION_COUNT) {
        return KELZO_INVALID_ARGUMENT;
    }
    auto section = flash_read(m_description.id, section_image_name(section_index));
    // Every operation on the section refuses a damaged image alike.
    if (section) {
        const auto status = check_sensor_section(*section);
        if (KELZO_SUCCESS != status) {
            return status;
        }
    }
    return section;
}

// Builds a section from a header and CSV files, then replaces the stored image whole.
kelzo_status SimDevice::store_sensor_section(uint32_t section_index, const SensorSectionHeader &header,
                                             const std::vector<std::string> &config_file_paths)
{
    if (section_index >= SENSOR_SECTION_COUNT) {
        return KELZO_INVALID_ARGUMENT;
    }
    std::vector<uint8_t> config;
    // The files are parsed in order and appended to one config buffer. The first file that fails
    // aborts the call before flash is touched, so the old image stays.
    for (const auto &path : config_file_paths) {
        const auto status = read_sensor_config_csv(path, config);
        if (KELZO_SUCCESS != status) {
            return status;
        }
    }
    // make_sensor_section may reject the header or config; in that case its status is returned and
    // nothing is written.
    auto section = make_sensor_section(header, config);
    if (!section) {
        return section.status();
    }
    return flash_write(m_description.id, section_image_name(section_index), section->data(), section->size());
}

kelzo_status SimDevice::sensor_store_config(uint32_t section_index, uint32_t sensor_type, uint32_t reset_config_size,
                                            uint16_t config_height, uint16_t config_width, uint16_t config_fps,
                                            const std::string &config_file_path, const std::string &config_name)
{
    // The header is built from the caller's values as given; validating them is left to
    // make_sensor_section.
    const SensorSectionHeader header{sensor_type,  reset_config_size, config_height,
                                     config_width, config_fps,        config_name};
    const nlohmann::ordered_json args = {{"section_index", section_index},         {"sensor_type", sensor_type},
                                         {"reset_config_size", reset_config_size}, {"config_height", config_height},
                                         {"config_width", config_width},           {"config_fps", config_fps},
                                         {"config_file_path", config_file_path},   {"config_name", config_name}};
    // Exactly one config file is passed, keyed in the journal by section index.
    return run_operation(m_description, "sensor_store_config", std::to_string(section_index), args,
                         [&] { return store_sensor_section(section_index, header, {config_file_path}); });
}

kelzo_status SimDevice::store_isp_config(uint32_t reset_config_size, uint16_t config_height, uint16_t config_width,
                                         uint16_t config_fps, const std::string &isp_static_config_file_path,
                                         const std::string &isp_runtime_config_file_path,
                                         const std::string &config_name)
{
    // ISP configurations always use ISP_SENSOR_TYPE and ISP_SECTION_INDEX instead of a
    // caller-chosen section.
    const SensorSectionHeader header{ISP_SENSOR_TYPE, reset_config_size, config_height,
                                     config_width,    config_fps,        config_name};
    const nlohmann::ordered_json args = {{"reset_config_size", reset_config_size},
                                         {"config_height", config_height},
                                         {"config_width", config_width},
                                         {"config_fps", config_fps},
                                         {"isp_static_config_file_path", isp_static_config_file_path},
                                         {"isp_runtime_config_file_path", isp_runtime_config_file_path},
                                         {"config_name", config_name}};
    return journaled(m_description, "store_isp_config", args, [&] {
        // The static file is read before the runtime file, so its entries come first in the stored
        // config.
        return store_sensor_section(ISP_SECTION_INDEX, header,
                                    {isp_static_config_file_path, isp_runtime_config_file_path});
    });
}

kelzo_status SimDevice::sensor_set_i2c_bus_index(uint32_t sensor_type, uint32_t bus_index)
{
    // The bus index is only journaled; nothing is stored, and later I2C transfers take their bus
    // from each call's slave configuration.
    return journaled(m_description, "sensor_set_i2c_bus_index",
                     {{"sensor_type", sensor_type}, {"bus_index", bus_index}}, [] { return KELZO_SUCCESS; });
}

kelzo_status SimDevice::sensor_load_and_start_config(uint32_t section_index)
{
    // Succeeds exactly when the section exists and passes the image check; nothing else is loaded
    // or started.
    return run_operation(m_description, "sensor_load_and_start_config", std::to_string(section_index),
                         {{"section_index", section_index}}, [&] { return sensor_section(section_index).status(); });
}

kelzo_status SimDevice::sensor_reset(uint32_t section_index)
{
    return run_operation(m_description, "sensor_reset", std::to_string(section_index),
                         {{"section_index", section_index}}, [&] {
                             auto section = sensor_section(section_index);
                             if (!section) {
                                 return section.status();
                             }
                             // An intact section without a reset configuration gives
                             // KELZO_INVALID_OPERATION instead of success.
                             return sensor_section_has_reset_config(*section) ? KELZO_SUCCESS : KELZO_INVALID_OPERATION;
                         });
}

kelzo_status SimDevice::sensor_set_generic_i2c_slave(uint16_t slave_address, uint8_t register_address_size,
                                                     uint8_t bus_index, uint8_t should_hold_bus,
                                                     uint8_t slave_endianness)
{
    // Only the endianness is checked, and the slave setting is not kept.
    return journaled(
        m_description, "sensor_set_generic_i2c_slave",
        {{"slave_address", slave_address},
         {"register_address_size", register_address_size},
         {"bus_index", bus_index},
         {"should_hold_bus", should_hold_bus},
         {"slave_endianness", slave_endianness}},
        [&] { return (slave_endianness <= KELZO_LITTLE_ENDIAN) ? KELZO_SUCCESS : KELZO_INVALID_ARGUMENT; });
}

Expected<Buffer> SimDevice::sensor_get_sections_info()
{
    // Concatenates one fixed-size record per section, in index order.
    return journaled(m_description, "sensor_get_sections_info", {}, [&]() -> Expected<Buffer> {
        std::vector<uint8_t> records;
        for (uint32_t i = 0; i < SENSOR_SECTION_COUNT; ++i) {
            auto section = sensor_section(i);
            // An empty slot contributes the free-section record, while a damaged image fails the
            // whole call.
            if (KELZO_NOT_FOUND == section.status()) {
                section = free_sensor_section_record();
            }
            if (!section) {
                return section.status();
            }
            // Each record is the first SENSOR_SECTION_RECORD_SIZE bytes of the section image.
            records.insert(records.end(), section->begin(), section->begin() + SENSOR_SECTION_RECORD_SIZE);
        }
        // The size quirk truncates the records, or pads them with zero bytes, to the configured
        // length, overriding section count times record size.
        if (m_description.quirks.sections_info_size) {
            records.resize(*m_description.quirks.sections_info_size, 0);
        }
        return Buffer::create(records.data(), records.size());
    });
}

kelzo_status SimDevice::sensor_dump_config(uint32_t section_index, const std::string &config_file_path)
{
    // Writes the section's stored config back out as CSV. A missing or damaged section, or a
    // config that cannot be extracted, fails before the file is written.
    return run_operation(m_description, "sensor_dump_config", std::to_string(section_index),
                         {{"section_index", section_index}, {"config_file_path", config_file_path}}, [&] {
                             auto section = sensor_section(section_index);
                             if (!section) {
                                 return section.status();
                             }
                             auto config = sensor_section_config(*section);
                             if (!config) {
                                 return config.status();
                             }
                             return write_sensor_config_csv(config_file_path, *config);
                         });
}

} // namespace sim
} // namespace kelzort
