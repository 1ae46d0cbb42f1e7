// Chip temperature, cache state, health and extended device information; SupportedFeatures and sockaddr_in.
#include "bind_helpers.hpp"
#include "value_types.hpp"

#include "kelzort/types.h"

namespace py = pybind11;

namespace kelzort {

namespace {

// Compares the three fields with ==, so two readings with a NaN temperature never compare equal.
bool temperature_info_equals(const kelzo_chip_temperature_info_t &a, const kelzo_chip_temperature_info_t &b)
{
    return (a.ts0_temperature == b.ts0_temperature) && (a.ts1_temperature == b.ts1_temperature) &&
           (a.sample_count == b.sample_count);
}

// Copies all N bytes of a fixed-size field, zeros included, so the bytes object always has the
// field's full length.
template <size_t N>
py::bytes field_bytes(const uint8_t (&field)[N])
{
    return py::bytes(reinterpret_cast<const char *>(field), N);
}

} // namespace

void register_health_types(py::module_ &m)
{
    using Temperature = kelzo_chip_temperature_info_t;
    // No constructor is bound, so a TemperatureInfo comes from native calls or from unpickling,
    // whose state is (ts0_temperature, ts1_temperature, sample_count).
    py::class_<Temperature>(m, "TemperatureInfo")
        .def_readonly("ts0_temperature", &Temperature::ts0_temperature)
        .def_readonly("ts1_temperature", &Temperature::ts1_temperature)
        .def_readonly("sample_count", &Temperature::sample_count)
        .def("equals", &temperature_info_equals)
        .def(py::pickle(
            [](const Temperature &t) { return state_tuple(t.ts0_temperature, t.ts1_temperature, t.sample_count); },
            [](const py::tuple &state) {
                // Starts zeroed so any other member is defined, then sets fields that Python can
                // only read.
                Temperature t{};
                t.ts0_temperature = state[0].cast<float>();
                t.ts1_temperature = state[1].cast<float>();
                // sample_count is a uint16_t, so a state value outside 0 to 65535 fails the cast
                // and raises.
                t.sample_count = state[2].cast<uint16_t>();
                return t;
            }));

    using Cache = kelzo_cache_info_t;
    // The three-value constructor takes size, read offset and a signed write delta in that order,
    // so the delta may be negative.
    py::class_<Cache>(m, "CacheInfo")
        .def(py::init([]() { return Cache{}; }))
        .def(py::init([](uint32_t size, uint32_t read_offset, int32_t delta) {
            return Cache{size, read_offset, delta};
        }))
        .def_readwrite("cache_size", &Cache::cache_size)
        .def_readwrite("current_read_offset", &Cache::current_read_offset)
        .def_readwrite("write_offset_delta", &Cache::write_offset_delta);

    using Level = kelzo_throttling_level_t;
    // module_local keeps this registration to this module, so another extension that binds the
    // same native struct does not clash with it.
    py::class_<Level>(m, "ThrottlingLevel", py::module_local())
        .def_readonly("temperature_threshold", &Level::temperature_threshold)
        .def_readonly("hysteresis_temperature_threshold", &Level::hysteresis_temperature_threshold)
        .def_readonly("throttling_nn_clock_freq", &Level::throttling_nn_clock_freq);

    using Health = kelzo_health_info_t;
    // HealthInformation is read-only from Python and has no constructor; its flag fields go
    // through flag_getter.
    py::class_<Health>(m, "HealthInformation")
        .def_property_readonly("overcurrent_protection_active", flag_getter(&Health::overcurrent_protection_active))
        .def_readonly("current_overcurrent_zone", &Health::current_overcurrent_zone)
        .def_readonly("red_overcurrent_threshold", &Health::red_overcurrent_threshold)
        .def_property_readonly("overcurrent_throttling_active", flag_getter(&Health::overcurrent_throttling_active))
        .def_property_readonly("temperature_throttling_active", flag_getter(&Health::temperature_throttling_active))
        .def_readonly("current_temperature_zone", &Health::current_temperature_zone)
        .def_readonly("current_temperature_throttling_level", &Health::current_temperature_throttling_level)
        .def_property_readonly("temperature_throttling_levels",
                               [](const Health &h) {
                                   py::list levels;
                                   for (const auto &level : h.temperature_throttling_levels) {
                                       levels.append(py::cast(level));
                                   }
                                   return levels;
                               })
        .def_readonly("orange_temperature_threshold", &Health::orange_temperature_threshold)
        .def_readonly("orange_hysteresis_temperature_threshold", &Health::orange_hysteresis_temperature_threshold)
        .def_readonly("red_temperature_threshold", &Health::red_temperature_threshold)
        .def_readonly("red_hysteresis_temperature_threshold", &Health::red_hysteresis_temperature_threshold)
        .def_readonly("requested_overcurrent_clock_freq", &Health::requested_overcurrent_clock_freq)
        .def_readonly("requested_temperature_clock_freq", &Health::requested_temperature_clock_freq);

    using Extended = kelzo_extended_device_information_t;
    py::class_<Extended>(m, "ExtendedDeviceInformation")
        .def_readonly("neural_network_core_clock_rate", &Extended::neural_network_core_clock_rate)
        .def_readonly("supported_features", &Extended::supported_features)
        .def_readonly("boot_source", &Extended::boot_source)
        .def_readonly("lcs", &Extended::lcs)
        .def_property_readonly("unit_level_tracking_id",
                               [](const Extended &e) { return field_bytes(e.unit_level_tracking_id); })
        .def_property_readonly("eth_mac_address", [](const Extended &e) { return field_bytes(e.eth_mac_address); })
        .def_property_readonly("soc_id", [](const Extended &e) { return field_bytes(e.soc_id); })
        .def_property_readonly("soc_pm_values", [](const Extended &e) { return field_bytes(e.soc_pm_values); });

    py::enum_<kelzo_device_boot_source_t>(m, "BootSource")
        .value("INVALID", KELZO_DEVICE_BOOT_SOURCE_INVALID)
        .value("PCIE", KELZO_DEVICE_BOOT_SOURCE_PCIE)
        .value("FLASH", KELZO_DEVICE_BOOT_SOURCE_FLASH);
}

void register_features_and_socket_address(py::module_ &m)
{
    using Features = kelzo_device_supported_features_t;
    // Every feature is read-only and goes through flag_getter; no constructor is bound.
    py::class_<Features>(m, "SupportedFeatures")
        .def_property_readonly("ethernet", flag_getter(&Features::ethernet))
        .def_property_readonly("mipi", flag_getter(&Features::mipi))
        .def_property_readonly("pcie", flag_getter(&Features::pcie))
        .def_property_readonly("current_monitoring", flag_getter(&Features::current_monitoring))
        .def_property_readonly("mdio", flag_getter(&Features::mdio));

    // Only the port is exposed, exactly as stored (no byte-order conversion).
    py::class_<sockaddr_in>(m, "sockaddr_in").def_readwrite("sin_port", &sockaddr_in::sin_port);
}

} // namespace kelzort
