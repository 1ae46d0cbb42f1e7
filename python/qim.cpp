// Qim: a loaded model file and its queries.
#include "configure_params_wrapper.hpp"
#include "exceptions.hpp"
#include "inference_classes.hpp"
#include "qim_wrapper.hpp"

#include "kelzort/network_rate_limiter.hpp"

#include <pybind11/stl.h>

#include <cstring>

namespace py = pybind11;

namespace kelzort {

namespace {

QimWrapper make_qim(Expected<Qim> created)
{
    return QimWrapper{std::make_unique<Qim>(value_or_throw(std::move(created)))};
}

std::map<std::string, ConfigureParamsWrapper> to_configure_params_dict(NetworkGroupsParamsMap params)
{
    std::map<std::string, ConfigureParamsWrapper> result;
    for (auto &entry : params) {
        result.emplace(entry.first, ConfigureParamsWrapper(entry.second));
    }
    return result;
}

} // namespace

void register_qim_class(py::module_ &m)
{
    // The factories are plain (not static) members taking no Qim, so they are called on the class.
    py::class_<QimWrapper>(m, "Qim")
        .def("create_from_buffer",
             [](const py::bytes &data) {
                 py::buffer_info view(py::buffer(data).request());
                 return make_qim(Qim::create(MemoryView::create_const(view.ptr, static_cast<size_t>(view.size))));
             })
        .def("create_from_file", [](const std::string &path) { return make_qim(Qim::create(path)); })
        .def("get_network_group_names", [](const QimWrapper &self) { return self.qim->get_network_groups_names(); })
        .def("get_network_groups_infos",
             [](const QimWrapper &self) { return value_or_throw(self.qim->get_network_groups_infos()); })
        .def("get_sorted_output_names",
             [](const QimWrapper &self, const std::string &group) {
                 return value_or_throw(self.qim->get_sorted_output_names(group));
             })
        .def("get_bottleneck_fps",
             [](const QimWrapper &self, const std::string &group) {
                 return value_or_throw(self.qim->get_bottleneck_fps(group));
             })
        .def("get_stream_names_from_vstream_name",
             [](const QimWrapper &self, const std::string &vstream, const std::string &group) {
                 return value_or_throw(self.qim->get_stream_names_from_vstream_name(vstream, group));
             })
        .def("get_vstream_names_from_stream_name",
             [](const QimWrapper &self, const std::string &stream, const std::string &group) {
                 return value_or_throw(self.qim->get_vstream_names_from_stream_name(stream, group));
             })
        .def("get_vstream_name_from_original_name",
             [](const QimWrapper &self, const std::string &original, const std::string &group) {
                 return value_or_throw(self.qim->get_vstream_name_from_original_name(original, group));
             })
        .def("get_original_names_from_vstream_name",
             [](const QimWrapper &self, const std::string &vstream, const std::string &group) {
                 return value_or_throw(self.qim->get_original_names_from_vstream_name(vstream, group));
             })
        .def("get_udp_rates_dict",
             [](QimWrapper &self, const std::string &group, uint32_t fps, uint32_t max_supported_rate) {
                 auto calculator = NetworkUdpRateCalculator::create(self.qim.get(), group);
                 throw_on_failed_status(calculator.status());
                 const auto rates = calculator->calculate_inputs_bandwith(fps, max_supported_rate);
                 throw_on_failed_status(rates.status());
                 return py::dict(py::cast(*rates));
             })
        .def("create_configure_params",
             [](QimWrapper &self, const kelzo_stream_interface_t &interface) {
                 return to_configure_params_dict(value_or_throw(self.qim->create_configure_params(interface)));
             })
        .def("create_configure_params_mipi_input",
             [](QimWrapper &self, const kelzo_stream_interface_t &interface,
                const kelzo_mipi_input_stream_params_t &mipi_params) {
                 return to_configure_params_dict(
                     value_or_throw(self.qim->create_configure_params_mipi_input(interface, mipi_params)));
             })
        .def("get_input_vstream_infos",
             [](const QimWrapper &self, const std::string &group) {
                 return value_or_throw(self.qim->get_input_vstream_infos(group));
             })
        .def("get_output_vstream_infos",
             [](const QimWrapper &self, const std::string &group) {
                 return value_or_throw(self.qim->get_output_vstream_infos(group));
             })
        .def("get_all_vstream_infos",
             [](const QimWrapper &self, const std::string &group) {
                 return value_or_throw(self.qim->get_all_vstream_infos(group));
             })
        .def("get_input_stream_infos",
             [](const QimWrapper &self, const std::string &group) {
                 return value_or_throw(self.qim->get_input_stream_infos(group));
             })
        .def("get_output_stream_infos",
             [](const QimWrapper &self, const std::string &group) {
                 return value_or_throw(self.qim->get_output_stream_infos(group));
             })
        .def("get_all_stream_infos",
             [](const QimWrapper &self, const std::string &group) {
                 return value_or_throw(self.qim->get_all_stream_infos(group));
             })
        .def("get_networks_names", [](const QimWrapper &self, const std::string &group) {
            std::vector<std::string> names;
            for (const auto &info : value_or_throw(self.qim->get_network_infos(group))) {
                names.emplace_back(info.name, strnlen(info.name, sizeof(info.name)));
            }
            return names;
        });
}

} // namespace kelzort
