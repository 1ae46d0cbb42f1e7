// NetworkParameters and ConfigureParams with its two name-keyed dictionaries.
#include "bind_helpers.hpp"
#include "configure_params_wrapper.hpp"
#include "value_types.hpp"

#include <pybind11/stl.h>

namespace py = pybind11;

namespace kelzort {

// Held by a capsule that every view of the map keeps alive. While the map is the wrapper's own, it keeps the
// wrapper's Python object alive; once the map is replaced, it owns the map instead and lets the wrapper go.
struct MapViews {
    py::object owner;
    std::shared_ptr<void> replaced_map;
    PyObject *capsule = nullptr; // borrowed: the capsule owns this record
};

namespace {

// The capsule of the map's current views, made on the first read.
py::object views_of(py::object owner, std::weak_ptr<MapViews> &views)
{
    if (auto current = views.lock()) {
        return py::reinterpret_borrow<py::object>(current->capsule);
    }
    auto made = std::make_shared<MapViews>();
    made->owner = std::move(owner);
    py::capsule capsule(new std::shared_ptr<MapViews>(made),
                        [](void *holder) { delete static_cast<std::shared_ptr<MapViews> *>(holder); });
    made->capsule = capsule.ptr();
    views = made;
    return std::move(capsule);
}

template <typename Map>
void replace_map(Map &member, Map &&replacement, std::weak_ptr<MapViews> &views)
{
    if (auto current = views.lock()) {
        // A moved map keeps its nodes where they are, so the views stay valid.
        current->replaced_map = std::make_shared<Map>(std::move(member));
        current->owner = py::none();
        views.reset();
    }
    member = std::move(replacement);
}

template <typename Value>
py::dict map_to_dict(py::object owner, std::map<std::string, Value> &map, std::weak_ptr<MapViews> &views)
{
    const py::object keeper = views_of(std::move(owner), views);
    py::dict result;
    for (auto &entry : map) {
        result[decode_utf8(entry.first.data(), entry.first.size())] =
            py::cast(&entry.second, py::return_value_policy::reference_internal, keeper);
    }
    return result;
}

} // namespace

void ConfigureParamsWrapper::replace_stream_params(StreamMap &&map)
{
    replace_map(stream_params_by_name, std::move(map), stream_views);
}

void ConfigureParamsWrapper::replace_network_params(NetworkMap &&map)
{
    replace_map(network_params_by_name, std::move(map), network_views);
}

void register_configure_params(py::module_ &m)
{
    py::class_<kelzo_network_parameters_t>(m, "NetworkParameters")
        .def(py::init([]() { return kelzo_network_parameters_t{}; }))
        .def_readwrite("batch_size", &kelzo_network_parameters_t::batch_size);

    using Wrapper = ConfigureParamsWrapper;
    py::class_<Wrapper>(m, "ConfigureParams")
        .def(py::init<>())
        .def_readwrite("batch_size", &Wrapper::batch_size)
        .def_readwrite("power_mode", &Wrapper::power_mode)
        .def_property(
            "stream_params_by_name",
            [](py::object self) {
                auto &wrapper = self.cast<Wrapper &>();
                return map_to_dict(self, wrapper.stream_params_by_name, wrapper.stream_views);
            },
            [](Wrapper &self, Wrapper::StreamMap map) { self.replace_stream_params(std::move(map)); })
        .def_property(
            "network_params_by_name",
            [](py::object self) {
                auto &wrapper = self.cast<Wrapper &>();
                return map_to_dict(self, wrapper.network_params_by_name, wrapper.network_views);
            },
            [](Wrapper &self, Wrapper::NetworkMap map) { self.replace_network_params(std::move(map)); });
}

} // namespace kelzort
