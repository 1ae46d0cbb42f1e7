// Device: one physical accelerator, opened by id, PCIe location or Ethernet address and owned by the Python object.
// Every member but is_valid, release and the class-level scan and factories first takes the device through the
// guard, which raises status 8 once it was released; no member lets go of the interpreter lock.
#include "bind_helpers.hpp"
#include "device_bytes.hpp"
#include "device_wrapper.hpp"
#include "exceptions.hpp"
#include "file_path_argument.hpp"
#include "inference_classes.hpp"
#include "notification_forwarder.hpp"
#include "power_measurement_data.hpp"
#include "qim_wrapper.hpp"

#include <pybind11/stl.h>

#include <cstring>
#include <limits>

namespace py = pybind11;

namespace kelzort {

namespace {

// Two overloads let the helpers below accept both runtime operations that return a bare status and
// those that return an Expected value. The status form returns nothing.
void checked(kelzo_status status) { throw_on_failed_status(status); }

template <typename T>
T checked(Expected<T> &&result)
{
    return value_or_throw(std::move(result));
}

// A member that guards, calls one runtime operation with the Python arguments unchanged and raises on failure.
template <typename Result, typename... Args>
auto on_device(Result (Device::*operation)(Args...))
{
    // The lambda takes exactly the runtime member's parameter types, so pybind11 exposes the same
    // arguments. self.device() is the guard that raises once the device is released.
    return [operation](DeviceWrapper &self, Args... args) {
        return checked((self.device().*operation)(std::forward<Args>(args)...));
    };
}

// A read whose size the runtime decides: all the bytes of its buffer.
auto buffer_read(Expected<Buffer> (Device::*operation)())
{
    // The runtime sizes the buffer, and bytes_of turns all of it into Python bytes.
    return [operation](DeviceWrapper &self) { return bytes_of(checked((self.device().*operation)())); };
}

// A write of a whole bytes argument: the runtime sees the member's own copy.
auto whole_write(kelzo_status (Device::*operation)(const MemoryView &))
{
    // The bytes are copied first, and the view handed to the runtime points into that copy, which
    // lives until the call returns.
    return [operation](DeviceWrapper &self, const py::bytes &data) {
        const auto copy = copy_of(data);
        checked((self.device().*operation)(MemoryView::create_const(copy.data(), copy.size())));
    };
}

// A failed open raises before any wrapper exists. On success the wrapper takes ownership of the
// device.
DeviceWrapper opened(Expected<std::unique_ptr<Device>> &&device) { return DeviceWrapper(checked(std::move(device))); }

// i2c_read and i2c_write refuse a missing slave configuration before anything else.
const kelzo_i2c_slave_config_t &slave_or_refuse(const kelzo_i2c_slave_config_t *slave_config)
{
    // None passed for the slave configuration arrives here as a null pointer. It raises invalid
    // argument before the data is copied or the device is guarded.
    if (nullptr == slave_config) {
        throw_on_failed_status(KELZO_INVALID_ARGUMENT);
    }
    return *slave_config;
}

} // namespace

// The factories and scan are registered without a self parameter, which is why the existing
// comment requires calling them through the class.
void register_device_class(py::module_ &m)
{
    // scan and the factories are plain members, called through the class: through an instance, the instance
    // would arrive as their first argument and match nothing.
    py::class_<DeviceWrapper>(m, "Device")
        .def("is_valid", &DeviceWrapper::is_valid)
        .def("scan", []() { return checked(Device::scan()); })
        .def("create", [](const std::string &device_id) { return opened(Device::create(device_id)); })
        .def("create_pcie",
             [](const kelzo_pcie_device_info_t &device_info) { return opened(Device::create_pcie(device_info)); })
        .def("create_eth",
             [](const std::string &address, uint16_t port, uint32_t timeout_milliseconds, uint8_t max_attempts) {
                 return opened(Device::create_eth(address, port, timeout_milliseconds, max_attempts));
             })
        .def("release", &DeviceWrapper::release)
        .def("configure",
             [](DeviceWrapper &self, QimWrapper &qim, const ConfigureParamsDict &configure_params) {
                 // The guard runs first, so a released device raises before the params are
                 // converted or the runtime is asked to configure.
                 auto &device = self.device();
                 // The configure dict is converted to the runtime's map. The resulting groups are
                 // wrapped with an add_ref that always succeeds, share this device's life, and are
                 // appended to the device's own list of group wrappers.
                 const auto groups = checked(device.configure(*qim.qim, to_network_groups_params(configure_params)));
                 // The device keeps its groups alive; nothing more to register per group.
                 return wrap_configured_groups(
                     groups, [](const std::shared_ptr<ConfiguredNetworkGroup> &) { return KELZO_SUCCESS; }, self.life(),
                     self.network_groups());
             })
        .def("identify", on_device(&Device::identify))
        .def("core_identify", on_device(&Device::core_identify))
        .def("set_fw_logger", on_device(&Device::set_fw_logger))
        .def("read_memory",
             [](DeviceWrapper &self, uint32_t address, uint32_t length) {
                 // read_new_bytes gives the lambda a buffer of `length` bytes. Returning the full
                 // size reports that the whole buffer was read.
                 return read_new_bytes(length, [&](uint8_t *data, uint64_t size) {
                     MemoryView view(data, static_cast<size_t>(size));
                     checked(self.device().read_memory(address, view));
                     return size;
                 });
             })
        .def("write_memory",
             [](DeviceWrapper &self, uint32_t address, const py::bytes &data, uint32_t length) {
                 const auto copy = copy_of(data);
                 auto &device = self.device();
                 // The runtime is given `length` leading bytes of the copy rather than the whole
                 // argument.
                 checked(device.write_memory(address, leading_bytes(copy, length)));
             })
        .def("power_measurement", on_device(&Device::power_measurement))
        .def("start_power_measurement", on_device(&Device::start_power_measurement))
        .def("stop_power_measurement", on_device(&Device::stop_power_measurement))
        .def("set_power_measurement", on_device(&Device::set_power_measurement))
        .def("get_power_measurement",
             [](DeviceWrapper &self, kelzo_measurement_buffer_index_e buffer_index, bool should_clear) {
                 // The runtime's measurement record is converted into the Python measurement
                 // object only after its status was checked.
                 return PowerMeasurementData::from_record(
                     checked(self.device().get_power_measurement(buffer_index, should_clear)));
             })
        .def("firmware_update",
             [](DeviceWrapper &self, const py::bytes &image, uint32_t length, bool should_reset) {
                 auto &device = self.device();
                 const auto copy = copy_of(image);
                 // The image is copied before the update starts, and only its first `length` bytes
                 // are passed, together with the reset choice.
                 checked(device.firmware_update(leading_bytes(copy, length), should_reset));
             })
        .def("second_stage_update",
             [](DeviceWrapper &self, const py::bytes &image, uint32_t length) {
                 auto &device = self.device();
                 const auto copy = copy_of(image);
                 // The pointer comes from a view into `copy`, which outlives the runtime call, and
                 // is passed with `length` as its size.
                 checked(device.second_stage_update(leading_bytes(copy, length).data(), length));
             })
        .def("examine_user_config", on_device(&Device::examine_user_config))
        .def("read_user_config", buffer_read(&Device::read_user_config))
        .def("write_user_config", whole_write(&Device::write_user_config))
        .def("erase_user_config", on_device(&Device::erase_user_config))
        .def("read_board_config", buffer_read(&Device::read_board_config))
        .def("write_board_config", whole_write(&Device::write_board_config))
        .def("i2c_write",
             [](DeviceWrapper &self, const kelzo_i2c_slave_config_t *slave_config, uint32_t register_address,
                const py::bytes &data, uint32_t length) {
                 const auto &slave = slave_or_refuse(slave_config);
                 const auto copy = copy_of(data);
                 auto &device = self.device();
                 checked(device.i2c_write(slave, register_address, leading_bytes(copy, length)));
             })
        .def("i2c_read",
             [](DeviceWrapper &self, const kelzo_i2c_slave_config_t *slave_config, uint32_t register_address,
                uint32_t length) {
                 // As in i2c_write, a missing slave configuration is refused before the buffer is
                 // made.
                 const auto &slave = slave_or_refuse(slave_config);
                 return read_new_bytes(length, [&](uint8_t *data, uint64_t size) {
                     MemoryView view(data, static_cast<size_t>(size));
                     checked(self.device().i2c_read(slave, register_address, view));
                     return size;
                 });
             })
        .def("sensor_store_config",
             [](DeviceWrapper &self, uint32_t section_index, uint32_t reset_config_size, uint32_t sensor_type,
                const FilePath &config_file_path, uint16_t height, uint16_t width, uint16_t fps,
                const std::string &config_name) {
                 checked(self.device().sensor_store_config(section_index, sensor_type, reset_config_size, height, width,
                                                           fps, config_file_path.text, config_name));
             })
        .def("store_isp_config",
             [](DeviceWrapper &self, uint32_t reset_config_size, uint16_t height, uint16_t width, uint16_t fps,
                const FilePath &static_config_path, const FilePath &runtime_config_path,
                const std::string &config_name) {
                 checked(self.device().store_isp_config(reset_config_size, height, width, fps, static_config_path.text,
                                                        runtime_config_path.text, config_name));
             })
        .def("sensor_set_i2c_bus_index", on_device(&Device::sensor_set_i2c_bus_index))
        .def("sensor_load_and_start_config", on_device(&Device::sensor_load_and_start_config))
        .def("sensor_reset", on_device(&Device::sensor_reset))
        .def("sensor_set_generic_i2c_slave", on_device(&Device::sensor_set_generic_i2c_slave))
        .def("sensor_get_sections_info", buffer_read(&Device::sensor_get_sections_info))
        .def("reset", on_device(&Device::reset))
        .def("wd_enable", on_device(&Device::wd_enable))
        .def("wd_disable", on_device(&Device::wd_disable))
        .def("wd_config", on_device(&Device::wd_config))
        .def("previous_system_state", on_device(&Device::previous_system_state))
        .def("get_chip_temperature", on_device(&Device::get_chip_temperature))
        .def("get_extended_device_information", on_device(&Device::get_extended_device_information))
        .def("set_pause_frames", on_device(&Device::set_pause_frames))
        .def("test_chip_memories", on_device(&Device::test_chip_memories))
        .def("_get_health_information", on_device(&Device::get_health_information))
        .def("set_throttling_state", on_device(&Device::set_throttling_state))
        .def("get_throttling_state", on_device(&Device::get_throttling_state))
        .def("_set_overcurrent_state", on_device(&Device::set_overcurrent_state))
        .def("_get_overcurrent_state", on_device(&Device::get_overcurrent_state))
        .def("direct_write_memory",
             [](DeviceWrapper &self, uint32_t address, const py::bytes &data) {
                 // The runtime counts in 32 bits: a larger object is refused, never cut.
                 const auto length = static_cast<uint64_t>(PyBytes_GET_SIZE(data.ptr()));
                 if (length > std::numeric_limits<uint32_t>::max()) {
                     refuse_with_status("The data (" + std::to_string(length) + " bytes) is larger than 4 GiB - 1",
                                        KELZO_INVALID_ARGUMENT);
                 }
                 const auto copy = copy_of(data);
                 // A larger object was refused just above, so the 32-bit length the runtime
                 // receives is not cut short.
                 checked(self.device().direct_write_memory(address, copy.data(), static_cast<uint32_t>(copy.size())));
             })
        .def("direct_read_memory",
             [](DeviceWrapper &self, uint32_t address, uint32_t length) {
                 return read_new_bytes(length, [&](uint8_t *data, uint64_t size) {
                     checked(self.device().direct_read_memory(address, data, static_cast<uint32_t>(size)));
                     return size;
                 });
             })
        .def_property_readonly("device_id",
                               [](const DeviceWrapper &self) -> py::object {
                                   // A null id becomes None. Otherwise the id is decoded as UTF-8
                                   // over its strlen bytes.
                                   const char *id = self.device().get_device_id();
                                   if (nullptr == id) {
                                       return py::none();
                                   }
                                   return decode_utf8(id, std::strlen(id));
                               })
        .def("read_log",
             [](DeviceWrapper &self, uint64_t size, kelzo_cpu_id_t cpu_id) {
                 // Unlike the fixed-size reads, the lambda returns the count the runtime reports,
                 // so the Python bytes hold only the log bytes actually read.
                 return read_new_bytes(size, [&](uint8_t *data, uint64_t capacity) -> uint64_t {
                     MemoryView view(data, static_cast<size_t>(capacity));
                     const size_t count = checked(self.device().read_log(view, cpu_id));
                     // More than the buffer holds is a misreport: no bytes are invented to match it.
                     if (count > capacity) {
                         refuse_with_status("The device reported " + std::to_string(count) +
                                                " log bytes read into a buffer of " + std::to_string(capacity),
                                            KELZO_INVALID_CONTROL_RESPONSE);
                     }
                     // Reached only when the count is within the buffer. For example, 100 bytes
                     // reported into a 4096-byte buffer yields 100 bytes.
                     return count;
                 });
             })
        .def("set_notification_callback",
             [](DeviceWrapper &self, const NotificationForwarder::Target &callback,
                kelzo_notification_id_t notification_id, py::object opaque) {
                 // The forwarder carries the Python callback and its opaque object to the runtime,
                 // which registers it for the given notification id.
                 NotificationForwarder forwarder(callback, std::move(opaque));
                 checked(self.device().set_notification_callback(forwarder, notification_id, nullptr));
             })
        .def("remove_notification_callback", on_device(&Device::remove_notification_callback))
        .def("set_sleep_state", on_device(&Device::set_sleep_state))
        .def("_init_cache_info", on_device(&Device::init_cache_info))
        .def("_get_cache_info", on_device(&Device::get_cache_info))
        .def("_update_cache_read_offset", on_device(&Device::update_cache_read_offset));
}

} // namespace kelzort
