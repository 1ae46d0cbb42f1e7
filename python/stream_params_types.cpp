// Per-interface stream parameter records, StreamInterface and StreamParameters with its guarded members.
#include "bind_helpers.hpp"
#include "exceptions.hpp"
#include "value_types.hpp"

#include "kelzort/types.h"

#include <string>

namespace py = pybind11;

namespace kelzort {

// Each record type is constructible from Python with no arguments and starts value-initialized, so
// its fields are zero. The boolean fields is_sync_enabled and isp_enable go through flag_getter
// and flag_setter instead of plain field access.
void register_interface_stream_params(py::module_ &m)
{
    using EthOut = kelzo_eth_output_stream_params_t;
    py::class_<EthOut>(m, "EthOutputStreamParams")
        .def(py::init([]() { return EthOut{}; }))
        .def_readwrite("device_port", &EthOut::device_port)
        .def_readwrite("host_address", &EthOut::host_address)
        .def_property("is_sync_enabled", flag_getter(&EthOut::is_sync_enabled), flag_setter(&EthOut::is_sync_enabled))
        .def_readwrite("max_payload_size", &EthOut::max_payload_size)
        .def_readwrite("buffers_threshold", &EthOut::buffers_threshold);

    using EthIn = kelzo_eth_input_stream_params_t;
    py::class_<EthIn>(m, "EthInputStreamParams")
        .def(py::init([]() { return EthIn{}; }))
        .def_readwrite("device_port", &EthIn::device_port)
        .def_readwrite("host_address", &EthIn::host_address)
        .def_readwrite("max_payload_size", &EthIn::max_payload_size)
        .def_property("is_sync_enabled", flag_getter(&EthIn::is_sync_enabled), flag_setter(&EthIn::is_sync_enabled))
        .def_readwrite("frames_per_sync", &EthIn::frames_per_sync)
        .def_readwrite("buffers_threshold", &EthIn::buffers_threshold);

    // The PCIe and integrated records get only a constructor; Python sees none of their fields.
    py::class_<kelzo_pcie_output_stream_params_t>(m, "PcieOutputStreamParams").def(py::init([]() {
        return kelzo_pcie_output_stream_params_t{};
    }));
    py::class_<kelzo_pcie_input_stream_params_t>(m, "PcieInputStreamParams").def(py::init([]() {
        return kelzo_pcie_input_stream_params_t{};
    }));
    py::class_<kelzo_integrated_input_stream_params_t>(m, "IntegratedInputStreamParams").def(py::init([]() {
        return kelzo_integrated_input_stream_params_t{};
    }));
    py::class_<kelzo_integrated_output_stream_params_t>(m, "IntegratedOutputStreamParams").def(py::init([]() {
        return kelzo_integrated_output_stream_params_t{};
    }));

    using Mipi = kelzo_mipi_input_stream_params_t;
    py::class_<Mipi>(m, "MipiInputStreamParams")
        .def(py::init([]() { return Mipi{}; }))
        .def_readwrite("mipi_common_params", &Mipi::mipi_common_params)
        .def_readwrite("mipi_rx_id", &Mipi::mipi_rx_id)
        .def_readwrite("data_type", &Mipi::data_type)
        .def_property("isp_enable", flag_getter(&Mipi::isp_enable), flag_setter(&Mipi::isp_enable))
        .def_readwrite("isp_params", &Mipi::isp_params);

    // Maps the four interface values to Python names, which are the values that stream_interface
    // and the guarded members below compare against.
    py::enum_<kelzo_stream_interface_t>(m, "StreamInterface")
        .value("PCIe", KELZO_STREAM_INTERFACE_PCIE)
        .value("INTEGRATED", KELZO_STREAM_INTERFACE_INTEGRATED)
        .value("ETH", KELZO_STREAM_INTERFACE_ETH)
        .value("MIPI", KELZO_STREAM_INTERFACE_MIPI);
}

namespace {

using StreamParams = kelzo_stream_parameters_t;

// The interface is checked before the direction. Each failure raises KELZO_INVALID_OPERATION, and
// the message holds the expected value as a number.
void check_interface_and_direction(const StreamParams &params, kelzo_stream_interface_t interface,
                                   kelzo_stream_direction_t direction)
{
    if (params.stream_interface != interface) {
        refuse_with_status("Stream params interface is not " + std::to_string(static_cast<int>(interface)) + ".",
                           KELZO_INVALID_OPERATION);
    }
    if (params.direction != direction) {
        refuse_with_status("Stream params direction is not " + std::to_string(static_cast<int>(direction)) + ".",
                           KELZO_INVALID_OPERATION);
    }
}

// One guarded member: reading hands out a view of the union, writing copies the record's own bytes into it.
template <typename Record, Record StreamParams::*Member>
void add_interface_member(py::class_<StreamParams> &cls, const char *name, kelzo_stream_interface_t interface,
                          kelzo_stream_direction_t direction)
{
    // Both accessors check before they touch the union, so no record is read or overwritten
    // through the wrong member. For example, reading pcie_input_params on an ETH stream raises
    // instead of returning the ETH bytes.
    cls.def_property(
        name,
        [interface, direction](StreamParams &self) -> Record & {
            check_interface_and_direction(self, interface, direction);
            return self.*Member;
        },
        [interface, direction](StreamParams &self, const Record &value) {
            check_interface_and_direction(self, interface, direction);
            self.*Member = value;
        });
}

} // namespace

void register_stream_parameters(py::module_ &m)
{
    // No constructor is defined, so Python gets these objects from other calls and cannot create
    // one directly.
    py::class_<StreamParams> cls(m, "StreamParameters");
    // Writing the interface changes which guarded member passes its check, while the union's bytes
    // stay as they were.
    cls.def_readwrite("stream_interface", &StreamParams::stream_interface);
    // The direction can only be read, so a stream keeps its side: input members need H2D and
    // output members need D2H.
    cls.def_readonly("direction", &StreamParams::direction);
    // Seven guarded members in all: PCIe, integrated, Ethernet and MIPI for input, and PCIe,
    // Ethernet and integrated for output.
    add_interface_member<kelzo_pcie_input_stream_params_t, &StreamParams::pcie_input_params>(
        cls, "pcie_input_params", KELZO_STREAM_INTERFACE_PCIE, KELZO_STREAM_DIRECTION_H2D);
    add_interface_member<kelzo_integrated_input_stream_params_t, &StreamParams::integrated_input_params>(
        cls, "integrated_input_params", KELZO_STREAM_INTERFACE_INTEGRATED, KELZO_STREAM_DIRECTION_H2D);
    add_interface_member<kelzo_eth_input_stream_params_t, &StreamParams::eth_input_params>(
        cls, "eth_input_params", KELZO_STREAM_INTERFACE_ETH, KELZO_STREAM_DIRECTION_H2D);
    add_interface_member<kelzo_mipi_input_stream_params_t, &StreamParams::mipi_input_params>(
        cls, "mipi_input_params", KELZO_STREAM_INTERFACE_MIPI, KELZO_STREAM_DIRECTION_H2D);
    add_interface_member<kelzo_pcie_output_stream_params_t, &StreamParams::pcie_output_params>(
        cls, "pcie_output_params", KELZO_STREAM_INTERFACE_PCIE, KELZO_STREAM_DIRECTION_D2H);
    add_interface_member<kelzo_eth_output_stream_params_t, &StreamParams::eth_output_params>(
        cls, "eth_output_params", KELZO_STREAM_INTERFACE_ETH, KELZO_STREAM_DIRECTION_D2H);
    add_interface_member<kelzo_integrated_output_stream_params_t, &StreamParams::integrated_output_params>(
        cls, "integrated_output_params", KELZO_STREAM_INTERFACE_INTEGRATED, KELZO_STREAM_DIRECTION_D2H);
}

} // namespace kelzort
