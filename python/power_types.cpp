// PowerMeasurementData and the measurement selector enumerations.
#include "bind_helpers.hpp"
#include "power_measurement_data.hpp"
#include "value_types.hpp"

#include "kelzort/types.h"

#include <stdexcept>

namespace py = pybind11;

namespace kelzort {

// Exposes the statistics read-only, together with equals and pickling. Pickling stores the five
// fields in declaration order, and restoring reads them back by position.
void register_power_measurement_data(py::module_ &m)
{
    py::class_<PowerMeasurementData>(m, "PowerMeasurementData")
        .def_readonly("average_value", &PowerMeasurementData::average_value,
                      "float, The average value of the samples that were sampled")
        .def_readonly("average_time_value_milliseconds", &PowerMeasurementData::average_time_value_milliseconds,
                      "float, Average time in milliseconds between sampels")
        .def_readonly("min_value", &PowerMeasurementData::min_value,
                      "float, The minimum value of the samples that were sampled")
        .def_readonly("max_value", &PowerMeasurementData::max_value,
                      "float, The maximun value of the samples that were sampled")
        .def_readonly("total_number_of_samples", &PowerMeasurementData::total_number_of_samples,
                      "uint, The number of samples that were sampled")
        .def("equals", &PowerMeasurementData::equals)
        .def(py::pickle(
            [](const PowerMeasurementData &self) {
                // The unpickler below reads these fields back by index 0 to 4, so the order here
                // and the order there must match.
                return state_tuple(self.average_value, self.average_time_value_milliseconds, self.min_value,
                                   self.max_value, self.total_number_of_samples);
            },
            [](const py::tuple &state) {
                // A tuple of any other length is rejected before any element is cast.
                if (5 != state.size()) {
                    throw std::runtime_error("Invalid power measurement data state!");
                }
                PowerMeasurementData data;
                // Each cast raises if its element does not convert. Values pickled from this class
                // round-trip exactly, because each one started as a float.
                data.average_value = state[0].cast<float>();
                data.average_time_value_milliseconds = state[1].cast<float>();
                data.min_value = state[2].cast<float>();
                data.max_value = state[3].cast<float>();
                // pybind11's integer caster refuses a negative int or one above 32 bits rather
                // than wrapping it, so the cast raises.
                data.total_number_of_samples = state[4].cast<uint32_t>();
                return data;
            }));
}

// Registers the selectors that a power measurement takes: which DVM, which quantity, the sampling
// period, the averaging factor and the firmware buffer.
void register_power_enums(py::module_ &m)
{
    py::enum_<kelzo_dvm_options_e>(m, "DvmTypes",
                                   "Enum-like class representing the different DVMs that can be measured.\n"
                                   "This determines the device that would be measured.")
        .value("AUTO", KELZO_DVM_OPTIONS_AUTO, "Choose the default value according to the supported features.")
        .value("VDD_CORE", KELZO_DVM_OPTIONS_VDD_CORE,
               "Perform measurements over the core. Exists only in Kelzo-4 EVB.")
        .value("VDD_IO", KELZO_DVM_OPTIONS_VDD_IO, "Perform measurements over the IO. Exists only in Kelzo-4 EVB.")
        .value("MIPI_AVDD", KELZO_DVM_OPTIONS_MIPI_AVDD,
               "Perform measurements over the MIPI avdd. Exists only in Kelzo-4 EVB.")
        .value("MIPI_AVDD_H", KELZO_DVM_OPTIONS_MIPI_AVDD_H,
               "Perform measurements over the MIPI avdd_h. Exists only in Kelzo-4 EVB.")
        .value("USB_AVDD_IO", KELZO_DVM_OPTIONS_USB_AVDD_IO,
               "Perform measurements over the IO. Exists only in Kelzo-4 EVB.")
        .value("VDD_TOP", KELZO_DVM_OPTIONS_VDD_TOP, "Perform measurements over the top. Exists only in Kelzo-4 EVB.")
        .value("USB_AVDD_IO_HV", KELZO_DVM_OPTIONS_USB_AVDD_IO_HV,
               "Perform measurements over the USB_AVDD_IO_HV. Exists only in Kelzo-4 EVB.")
        .value("AVDD_H", KELZO_DVM_OPTIONS_AVDD_H, "Perform measurements over the AVDD_H. Exists only in Kelzo-4 EVB.")
        .value("SDIO_VDD_IO", KELZO_DVM_OPTIONS_SDIO_VDD_IO,
               "Perform measurements over the SDIO_VDDIO. Exists only in Kelzo-4 EVB.")
        .value("OVERCURRENT_PROTECTION", KELZO_DVM_OPTIONS_OVERCURRENT_PROTECTION,
               "Perform measurements over the OVERCURRENT_PROTECTION dvm. Exists only for Kelzo-4 platforms "
               "supporting current monitoring (such as M.2 and mPCIe).");

    py::enum_<kelzo_power_measurement_types_e>(
        m, "PowerMeasurementTypes",
        "Enum-like class representing the different power measurement types. This determines what\n"
        "would be measured on the device.")
        .value("AUTO", KELZO_POWER_MEASUREMENT_TYPES__AUTO,
               "Choose the default value according to the supported features.")
        .value("SHUNT_VOLTAGE", KELZO_POWER_MEASUREMENT_TYPES__SHUNT_VOLTAGE, "Measure the shunt voltage. Unit is mV")
        .value("BUS_VOLTAGE", KELZO_POWER_MEASUREMENT_TYPES__BUS_VOLTAGE, "Measure the bus voltage. Unit is mV")
        .value("POWER", KELZO_POWER_MEASUREMENT_TYPES__POWER, "Measure the power. Unit is W")
        .value("CURRENT", KELZO_POWER_MEASUREMENT_TYPES__CURRENT, "Measure the current. Unit is mA");

    // Members are generated in a loop, and each member's numeric value is its loop index. This
    // relies on kelzo_sampling_period_e listing its periods as 0 to 7 in the order of
    // period_names.
    auto periods = py::enum_<kelzo_sampling_period_e>(
        m, "SamplingPeriod",
        "Enum-like class representing all bit options and related conversion times for each bit\n"
        "setting for Bus Voltage and Shunt Voltage.");
    // The conversion times in microseconds, ascending; each one becomes both a member name and its
    // docstring text.
    const char *period_names[] = {"140", "204", "332", "588", "1100", "2116", "4156", "8244"};
    for (int i = 0; i < 8; ++i) {
        const std::string us = period_names[i];
        // The name and doc are temporaries; value() turns them into Python strings during the
        // call. For example, i = 3 registers PERIOD_588us with the value 3.
        periods.value(("PERIOD_" + us + "us").c_str(), static_cast<kelzo_sampling_period_e>(i),
                      ("The sensor provides a new sampling every " + us + "us.").c_str());
    }

    auto factors = py::enum_<kelzo_averaging_factor_e>(
        m, "AveragingFactor",
        "Enum-like class representing all the AVG bit settings and related number of averages\n"
        "for each bit setting.");
    // Averaging counts, with the same index-equals-value rule as the periods above.
    const char *factor_names[] = {"1", "4", "16", "64", "128", "256", "512", "1024"};
    for (int i = 0; i < 8; ++i) {
        const std::string n = factor_names[i];
        // For example, i = 7 registers AVERAGE_1024 with the value 7.
        factors.value(("AVERAGE_" + n).c_str(), static_cast<kelzo_averaging_factor_e>(i),
                      ("Each sample reflects a value of " + n + " sub-samples.").c_str());
    }

    // Four buffers, numbered 0 to 3, each named after its constant.
    py::enum_<kelzo_measurement_buffer_index_e>(
        m, "MeasurementBufferIndex", "Enum-like class representing all FW buffers for power measurements storing.")
        .value("MEASUREMENT_BUFFER_INDEX_0", KELZO_MEASUREMENT_BUFFER_INDEX_0)
        .value("MEASUREMENT_BUFFER_INDEX_1", KELZO_MEASUREMENT_BUFFER_INDEX_1)
        .value("MEASUREMENT_BUFFER_INDEX_2", KELZO_MEASUREMENT_BUFFER_INDEX_2)
        .value("MEASUREMENT_BUFFER_INDEX_3", KELZO_MEASUREMENT_BUFFER_INDEX_3);
}

} // namespace kelzort
