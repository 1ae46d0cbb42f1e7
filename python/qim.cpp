// Qim: a loaded model file and its queries.
#include "configure_params_wrapper.hpp"
#include "exceptions.hpp"
#include "file_path_argument.hpp"
#include "inference_classes.hpp"
#include "network_names.hpp"
#include "qim_wrapper.hpp"

#include "kelzort/network_rate_limiter.hpp"

#include <pybind11/stl.h>

namespace py = pybind11;

namespace kelzort {

namespace {

// Unwraps the factory's Expected, raising its status on failure. It then moves the model into a
// heap Qim owned by the wrapper, so its address stays fixed for raw-pointer users such as the rate
// calculator.
QimWrapper make_qim(Expected<Qim> created)
{
    return QimWrapper{std::make_unique<Qim>(value_or_throw(std::move(created)))};
}

// Binds a query of the model file that raises its failing status.
template <typename Result, typename... Args>
auto qim_query(Expected<Result> (Qim::*query)(Args...) const)
{
    // Captures the member-function pointer, forwards the Python arguments to the wrapped Qim, and
    // returns the value or raises. Only const queries returning Expected fit this shape, so
    // get_network_groups_names is bound without it.
    return [query](const QimWrapper &self, Args... args) { return value_or_throw(((*self.qim).*query)(args...)); };
}

// Wraps each group's parameters in a ConfigureParamsWrapper under the group's name. stl.h returns
// the std::map, which is ordered by key, as a Python dict.
std::map<std::string, ConfigureParamsWrapper> to_configure_params_dict(NetworkGroupsParamsMap params)
{
    std::map<std::string, ConfigureParamsWrapper> result;
    for (auto &entry : params) {
        result.emplace(entry.first, ConfigureParamsWrapper(entry.second));
    }
    return result;
}

} // namespace

// The Python class holds a QimWrapper. Every query reaches the model through its qim pointer,
// which make_qim sets.
void register_qim_class(py::module_ &m)
{
    // The factories are plain (not static) members taking no Qim, so they are called on the class.
    py::class_<QimWrapper>(m, "Qim")
        .def("create_from_buffer",
             [](const py::bytes &data) {
                 // The view points into the bytes object's own storage. Bytes items are one byte
                 // each, so view.size is the byte count; a 10-byte object gives 10.
                 py::buffer_info view(py::buffer(data).request());
                 return make_qim(Qim::create(MemoryView::create_const(view.ptr, static_cast<size_t>(view.size))));
             })
        .def("create_from_file", [](const FilePath &path) { return make_qim(Qim::create(path.text)); })
        .def("get_network_group_names", [](const QimWrapper &self) { return self.qim->get_network_groups_names(); })
        .def("get_network_groups_infos", qim_query(&Qim::get_network_groups_infos))
        .def("get_sorted_output_names", qim_query(&Qim::get_sorted_output_names))
        .def("get_bottleneck_fps", qim_query(&Qim::get_bottleneck_fps))
        .def("get_stream_names_from_vstream_name", qim_query(&Qim::get_stream_names_from_vstream_name))
        .def("get_vstream_names_from_stream_name", qim_query(&Qim::get_vstream_names_from_stream_name))
        .def("get_vstream_name_from_original_name", qim_query(&Qim::get_vstream_name_from_original_name))
        .def("get_original_names_from_vstream_name", qim_query(&Qim::get_original_names_from_vstream_name))
        .def("get_udp_rates_dict",
             [](QimWrapper &self, const std::string &group, uint32_t fps, uint32_t max_supported_rate) {
                 // The calculator takes the wrapper's raw model pointer and the group name. Each
                 // status is checked before the next step dereferences its Expected.
                 auto calculator = NetworkUdpRateCalculator::create(self.qim.get(), group);
                 throw_on_failed_status(calculator.status());
                 const auto rates = calculator->calculate_inputs_bandwith(fps, max_supported_rate);
                 throw_on_failed_status(rates.status());
                 // stl.h converts the rates map, and py::dict makes sure the result is a dict.
                 return py::dict(py::cast(*rates));
             })
        .def("create_configure_params",
             [](QimWrapper &self, const kelzo_stream_interface_t &interface) {
                 // Returns one wrapped parameter set per network group, keyed by group name.
                 return to_configure_params_dict(value_or_throw(self.qim->create_configure_params(interface)));
             })
        .def("create_configure_params_mipi_input",
             [](QimWrapper &self, const kelzo_stream_interface_t &interface,
                const kelzo_mipi_input_stream_params_t &mipi_params) {
                 // Same as above, with the MIPI input parameters passed through to the runtime.
                 return to_configure_params_dict(
                     value_or_throw(self.qim->create_configure_params_mipi_input(interface, mipi_params)));
             })
        .def("get_input_vstream_infos", qim_query(&Qim::get_input_vstream_infos))
        .def("get_output_vstream_infos", qim_query(&Qim::get_output_vstream_infos))
        .def("get_all_vstream_infos", qim_query(&Qim::get_all_vstream_infos))
        .def("get_input_stream_infos", qim_query(&Qim::get_input_stream_infos))
        .def("get_output_stream_infos", qim_query(&Qim::get_output_stream_infos))
        .def("get_all_stream_infos", qim_query(&Qim::get_all_stream_infos))
        .def("get_networks_names", [](const QimWrapper &self, const std::string &group) {
            // Only the names are returned. network_names cuts each one at its first NUL within the
            // fixed-size field, or takes the whole field if there is none.
            return network_names(value_or_throw(self.qim->get_network_infos(group)));
        });
}

} // namespace kelzort
