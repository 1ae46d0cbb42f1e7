// NetworkParameters and ConfigureParams with its two name-keyed dictionaries.
#include "bind_helpers.hpp"
#include "configure_params_wrapper.hpp"
#include "value_types.hpp"

#include <pybind11/stl.h>

namespace py = pybind11;

namespace kelzort {

namespace {

template <typename Value>
py::dict map_to_dict(py::object owner, std::map<std::string, Value> &map)
{
    py::dict result;
    for (auto &entry : map) {
        result[decode_utf8(entry.first.data(), entry.first.size())] =
            py::cast(&entry.second, py::return_value_policy::reference_internal, owner);
    }
    return result;
}

} // namespace

void register_configure_params(py::module_ &m)
{
    py::class_<kelzo_network_parameters_t>(m, "NetworkParameters")
        .def(py::init([]() { return kelzo_network_parameters_t{}; }))
        .def_readwrite("batch_size", &kelzo_network_parameters_t::batch_size);

    using StreamMap = std::map<std::string, kelzo_stream_parameters_t>;
    using NetworkMap = std::map<std::string, kelzo_network_parameters_t>;
    py::class_<ConfigureParamsWrapper>(m, "ConfigureParams")
        .def(py::init<>())
        .def_readwrite("batch_size", &ConfigureParamsWrapper::batch_size)
        .def_readwrite("power_mode", &ConfigureParamsWrapper::power_mode)
        .def_property(
            "stream_params_by_name",
            [](py::object self) { return map_to_dict(self, self.cast<ConfigureParamsWrapper &>().stream_params_by_name); },
            [](ConfigureParamsWrapper &self, StreamMap map) { self.replace(self.stream_params_by_name, std::move(map)); })
        .def_property(
            "network_params_by_name",
            [](py::object self) { return map_to_dict(self, self.cast<ConfigureParamsWrapper &>().network_params_by_name); },
            [](ConfigureParamsWrapper &self, NetworkMap map) { self.replace(self.network_params_by_name, std::move(map)); });
}

} // namespace kelzort
