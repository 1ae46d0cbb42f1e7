// Device identity, core and firmware records, I2C settings and the control enumerations.
#include "bind_helpers.hpp"
#include "value_types.hpp"

#include "kelzort/types.h"

#include <algorithm>

namespace py = pybind11;

namespace kelzort {

namespace {
// The first `length` bytes of a text field, never more than the field holds.
template <size_t N>
py::str length_bounded_text(const char (&field)[N], uint8_t length)
{
    // The slice length is the smaller of the stated length and the array size. A stated length of
    // 40 on a 32-byte field decodes 32 bytes, and a length of 5 decodes 5, so no terminating zero
    // byte is needed.
    return decode_utf8(field, std::min<size_t>(length, N));
}
} // namespace

// Each Python name maps to its runtime constant, so the integer values come from the C enumeration
// and not from the order of registration.
void register_device_architecture(py::module_ &m)
{
    py::enum_<kelzo_device_architecture_e>(m, "DeviceArchitecture")
        .value("KELZO4_A0", KELZO_ARCH_KELZO4_A0)
        .value("KELZO4", KELZO_ARCH_KELZO4)
        .value("KELZO4L", KELZO_ARCH_KELZO4L)
        .value("KELZO9H", KELZO_ARCH_KELZO9H)
        .value("VORNA", KELZO_ARCH_VORNA)
        .value("KELZO9M", KELZO_ARCH_KELZO9M)
        .value("KELZO6H", KELZO_ARCH_KELZO6H);
}

// Every record registered here is read-only and has no Python constructor, except I2CSlaveConfig.
// That is the only type here a Python caller can create and change.
void register_device_info_types(py::module_ &m)
{
    // Two modes are exposed, one named for hardware and software and one for hardware only.
    py::enum_<kelzo_watchdog_mode_t>(m, "WatchdogMode")
        .value("WATCHDOG_MODE_HW_SW", KELZO_WATCHDOG_MODE_HW_SW)
        .value("WATCHDOG_MODE_HW_ONLY", KELZO_WATCHDOG_MODE_HW_ONLY);

    // Without a py::init, Python code cannot construct a FirmwareVersion itself and only receives
    // instances from bound calls.
    py::class_<kelzo_firmware_version_t>(m, "FirmwareVersion")
        .def_readonly("major", &kelzo_firmware_version_t::major)
        .def_readonly("minor", &kelzo_firmware_version_t::minor)
        .def_readonly("revision", &kelzo_firmware_version_t::revision);

    using Identity = kelzo_device_identity_t;
    // Each text field is exposed twice. Its raw length appears as a plain field, and its decoded
    // string is cut by that same length through length_bounded_text.
    py::class_<Identity>(m, "BoardInformation")
        .def_readonly("protocol_version", &Identity::protocol_version)
        .def_readonly("fw_version", &Identity::fw_version)
        .def_readonly("logger_version", &Identity::logger_version)
        .def_readonly("board_name_length", &Identity::board_name_length)
        .def_property_readonly("is_release", flag_getter(&Identity::is_release))
        .def_property_readonly("extended_context_switch_buffer", flag_getter(&Identity::extended_context_switch_buffer))
        .def_readonly("device_architecture", &Identity::device_architecture)
        .def_property_readonly("board_name",
                               [](const Identity &s) { return length_bounded_text(s.board_name, s.board_name_length); })
        .def_readonly("serial_number_length", &Identity::serial_number_length)
        .def_property_readonly(
            "serial_number",
            [](const Identity &s) { return length_bounded_text(s.serial_number, s.serial_number_length); })
        .def_readonly("part_number_length", &Identity::part_number_length)
        .def_property_readonly(
            "part_number", [](const Identity &s) { return length_bounded_text(s.part_number, s.part_number_length); })
        .def_readonly("product_name_length", &Identity::product_name_length)
        .def_property_readonly("product_name", [](const Identity &s) {
            // The product name follows the same rule: an oversized product_name_length is clamped
            // to the array size.
            return length_bounded_text(s.product_name, s.product_name_length);
        });

    // CoreInformation exposes the two flags through flag_getter, as BoardInformation does, and the
    // firmware version.
    py::class_<kelzo_core_information_t>(m, "CoreInformation")
        .def_property_readonly("is_release", flag_getter(&kelzo_core_information_t::is_release))
        .def_property_readonly("extended_context_switch_buffer",
                               flag_getter(&kelzo_core_information_t::extended_context_switch_buffer))
        .def_readonly("fw_version", &kelzo_core_information_t::fw_version);

    // The three fields are only readable, as the struct's members are exposed through
    // def_readonly.
    py::class_<kelzo_fw_user_config_information_t>(m, "FirmwareUserConfigInformation")
        .def_readonly("version", &kelzo_fw_user_config_information_t::version)
        .def_readonly("entry_count", &kelzo_fw_user_config_information_t::entry_count)
        .def_readonly("total_size", &kelzo_fw_user_config_information_t::total_size);

    // Both byte orders are exposed under the runtime's constants.
    py::enum_<kelzo_endianness_t>(m, "Endianness")
        .value("BIG_ENDIAN", KELZO_BIG_ENDIAN)
        .value("LITTLE_ENDIAN", KELZO_LITTLE_ENDIAN);

    // Five sensor kinds are exposed, each mapped to its runtime constant.
    py::enum_<kelzo_sensor_types_t>(m, "SensorConfigTypes")
        .value("SENSOR_GENERIC", KELZO_SENSOR_TYPES_GENERIC)
        .value("ONSEMI_AR0220AT", KELZO_SENSOR_TYPES_ONSEMI_AR0220AT)
        .value("SENSOR_RASPICAM", KELZO_SENSOR_TYPES_RASPICAM)
        .value("ONSEMI_AS0149AT", KELZO_SENSOR_TYPES_ONSEMI_AS0149AT)
        .value("KELZO4_ISP", KELZO_SENSOR_TYPES_KELZO4_ISP);

    using I2C = kelzo_i2c_slave_config_t;
    // The constructor value-initialises the struct, so every field starts at zero until set from
    // Python. should_hold_bus is read and written through the flag_getter and flag_setter pair
    // rather than exposed directly.
    py::class_<I2C>(m, "I2CSlaveConfig")
        .def(py::init([]() { return I2C{}; }))
        .def_readwrite("endianness", &I2C::endianness)
        .def_readwrite("slave_address", &I2C::slave_address)
        .def_readwrite("register_address_size", &I2C::register_address_size)
        .def_readwrite("bus_index", &I2C::bus_index)
        .def_property("should_hold_bus", flag_getter(&I2C::should_hold_bus), flag_setter(&I2C::should_hold_bus));

    // Four reset modes are exposed, each mapped to its runtime constant.
    py::enum_<kelzo_reset_device_mode_t>(m, "ResetDeviceMode")
        .value("CHIP", KELZO_RESET_DEVICE_MODE_CHIP)
        .value("NN_CORE", KELZO_RESET_DEVICE_MODE_NN_CORE)
        .value("SOFT", KELZO_RESET_DEVICE_MODE_SOFT)
        .value("FORCED_SOFT", KELZO_RESET_DEVICE_MODE_FORCED_SOFT);
}

} // namespace kelzort
