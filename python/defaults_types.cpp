// KelzoRTDefaults and KelzoSocketDefs: constant holders without instances.
#include "value_types.hpp"

#include <cstdint>
#include <string>

namespace py = pybind11;

namespace kelzort {

namespace {
// Empty types that only carry static functions. Python reads each constant by calling it on the
// class, and no instance is ever needed.
struct KelzoRTDefaultsHolder {};
struct KelzoSocketDefsHolder {};
} // namespace

// KELZO_INFINITE and PCIE_ANY_DOMAIN both return UINT32_MAX. The UNIQUE group id is returned as a
// fresh string on each call.
void register_runtime_defaults(py::module_ &m)
{
    py::class_<KelzoRTDefaultsHolder>(m, "KelzoRTDefaults")
        .def_static("KELZO_INFINITE", []() -> uint32_t { return UINT32_MAX; })
        .def_static("KELZO_DEFAULT_ETH_CONTROL_PORT", []() -> uint32_t { return 22401; })
        .def_static("BBOX_PARAMS", []() -> uint32_t { return 5; })
        .def_static("DEVICE_BASE_INPUT_STREAM_PORT", []() -> uint32_t { return 32401; })
        .def_static("DEVICE_BASE_OUTPUT_STREAM_PORT", []() -> uint32_t { return 32501; })
        .def_static("PCIE_ANY_DOMAIN", []() -> uint32_t { return UINT32_MAX; })
        .def_static("KELZO_UNIQUE_VDEVICE_GROUP_ID", []() { return std::string("UNIQUE"); });
}

// module_local keeps this class binding private to this extension module, so another module may
// register its own type with the same name without a clash.
void register_socket_defs(py::module_ &m)
{
    py::class_<KelzoSocketDefsHolder>(m, "KelzoSocketDefs", py::module_local())
        .def_static("MAX_UDP_PAYLOAD_SIZE", []() -> uint32_t { return 1456; })
        .def_static("MIN_UDP_PAYLOAD_SIZE", []() -> uint32_t { return 24; })
        .def_static("MAX_UDP_PADDED_PAYLOAD_SIZE", []() -> uint32_t { return 1448; })
        .def_static("MIN_UDP_PADDED_PAYLOAD_SIZE", []() -> uint32_t { return 24; })
        .def_static("MAX_ALIGNED_UDP_PAYLOAD_SIZE_RTP", []() -> uint32_t { return 1472; });
}

} // namespace kelzort
