// PcieDeviceInfo, UdpScan and PcieScan: device discovery before a device is opened.
#include "bind_helpers.hpp"
#include "exceptions.hpp"
#include "value_types.hpp"

#include "kelzort/device.hpp"
#include "kelzort/types.h"

#include <arpa/inet.h>

#include <pybind11/stl.h>

#include <array>
#include <optional>

namespace py = pybind11;

namespace kelzort {

// The result array is a member of size MAX_DEVICES and is reused by every scan on the same object.
class UdpScan {
public:
    static constexpr size_t MAX_DEVICES = 100;

    std::vector<std::string> scan_devices(std::optional<std::string> interface_name, uint32_t timeout_ms)
    {
        // Clearing first means an entry left over from an earlier scan is never reported again.
        m_infos.fill(kelzo_eth_device_info_t{});
        size_t count = 0;
        // One entry is asked for, as the scan has always done.
        constexpr size_t CAPACITY = 1;
        // Passing no interface name sends a null pointer to the runtime. A failing status throws
        // before any address is converted.
        throw_on_failed_status(kelzo_scan_ethernet_devices(interface_name ? interface_name->c_str() : nullptr,
                                                           m_infos.data(), CAPACITY, &count, timeout_ms));
        std::vector<std::string> addresses;
        // The loop is bounded by both count and CAPACITY, so a count above 1 still converts only
        // the first entry.
        for (size_t i = 0; (i < count) && (i < CAPACITY); ++i) {
            // 22 bytes is more than the longest dotted IPv4 text needs (15 characters plus the
            // terminating zero).
            char text[22] = {};
            if (nullptr == inet_ntop(AF_INET, &m_infos[i].device_address.sin_addr, text, sizeof(text))) {
                throw KelzoRTCustomException("Could not convert ip address to textual format (inet_ntop has failed)");
            }
            addresses.emplace_back(text);
        }
        return addresses;
    }

private:
    std::array<kelzo_eth_device_info_t, MAX_DEVICES> m_infos{};
};

class PcieScan {
public:
    // A failing scan status throws; otherwise the runtime's list is returned as it is.
    std::vector<kelzo_pcie_device_info_t> scan_devices() { return value_or_throw(Device::scan_pcie()); }
};

void register_discovery_types(py::module_ &m)
{
    py::class_<kelzo_pcie_device_info_t>(m, "PcieDeviceInfo")
        .def(py::init([]() { return kelzo_pcie_device_info_t{}; }))
        .def_static("_parse",
                    [](const std::string &text) { return value_or_throw(Device::parse_pcie_device_info(text)); })
        .def_readwrite("domain", &kelzo_pcie_device_info_t::domain)
        .def_readwrite("bus", &kelzo_pcie_device_info_t::bus)
        .def_readwrite("device", &kelzo_pcie_device_info_t::device)
        .def_readwrite("func", &kelzo_pcie_device_info_t::func)
        .def("__str__", [](const kelzo_pcie_device_info_t &self) {
            // The text comes from the runtime's own formatter and is then decoded as UTF-8.
            const std::string text = value_or_throw(Device::pcie_device_info_to_string(self));
            return decode_utf8(text.data(), text.size());
        });

    py::class_<UdpScan>(m, "UdpScan").def(py::init<>()).def("scan_devices", &UdpScan::scan_devices);

    py::class_<PcieScan>(m, "PcieScan").def(py::init<>()).def("scan_devices", &PcieScan::scan_devices);
}

} // namespace kelzort
