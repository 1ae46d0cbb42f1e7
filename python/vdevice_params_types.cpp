// PowerMode, ActivateNetworkGroupParams, SchedulingAlgorithm and VDeviceParams.
#include "bind_helpers.hpp"
#include "exceptions.hpp"
#include "value_types.hpp"
#include "vdevice_params_wrapper.hpp"

#include "kelzort/defaults.hpp"
#include "kelzort/kelzort_common.hpp"

#include <pybind11/stl.h>

namespace py = pybind11;

namespace kelzort {

namespace {

// The ids the record names, never more than the storage it points at holds.
py::list device_ids_to_list(const VDeviceParamsWrapper &self)
{
    py::list ids;
    const kelzo_vdevice_params_t &record = self.vdevice_params;
    // A record that points at no ids lists none, whatever device_count says.
    if (nullptr == record.device_ids) {
        return ids;
    }
    // The count is clipped only against the wrapper's own array. A pointer into other storage is
    // read for the full count. Example: an own array of 2 with device_count 3 lists 2 ids.
    size_t count = record.device_count;
    if (self.points_at_own_ids()) {
        count = std::min(count, self.device_id_array.size());
    }
    for (size_t i = 0; i < count; ++i) {
        ids.append(decode_fixed_text(record.device_ids[i].id));
    }
    return ids;
}

void set_device_ids(VDeviceParamsWrapper &self, const py::list &ids)
{
    // Every id is converted into a local vector first, so a failing conversion leaves the object
    // as it was.
    std::vector<kelzo_device_id_t> converted;
    converted.reserve(ids.size());
    for (const auto &item : ids) {
        converted.push_back(value_or_throw(KelzoRTCommon::to_device_id(item.cast<std::string>())));
    }
    // The record is repointed after the move, because the old array's storage is gone. Setting ids
    // also resets device_count to their number.
    self.device_id_array = std::move(converted);
    self.vdevice_params.device_ids = self.device_id_array.data();
    self.vdevice_params.device_count = static_cast<uint32_t>(self.device_id_array.size());
}

void set_device_count(VDeviceParamsWrapper &self, uint32_t count)
{
    // A count beyond the ids the object holds would send the runtime past the end of the list.
    if (self.points_at_own_ids() && (count > self.device_id_array.size())) {
        refuse_with_status("device_count " + std::to_string(count) + " is larger than the " +
                               std::to_string(self.device_id_array.size()) + " device ids given.",
                           KELZO_INVALID_ARGUMENT);
    }
    // A count below the list's size is kept, and device_ids then lists only that many. When the
    // record points at foreign ids or none, any count is accepted unchecked.
    self.vdevice_params.device_count = count;
}

} // namespace

void register_activation_and_vdevice_params(py::module_ &m)
{
    py::enum_<kelzo_power_mode_t>(m, "PowerMode")
        .value("ULTRA_PERFORMANCE", KELZO_POWER_MODE_ULTRA_PERFORMANCE)
        .value("PERFORMANCE", KELZO_POWER_MODE_PERFORMANCE);

    using Activate = kelzo_activate_network_group_params_t;
    // Built value-initialised with every field zero. default() returns the runtime's default
    // values instead.
    py::class_<Activate>(m, "ActivateNetworkGroupParams")
        .def(py::init([]() { return Activate{}; }))
        .def_static("default", []() { return KelzoRTDefaults::get_active_network_group_params(); });

    py::enum_<kelzo_scheduling_algorithm_e>(m, "SchedulingAlgorithm")
        .value("NONE", KELZO_SCHEDULING_ALGORITHM_NONE)
        .value("ROUND_ROBIN", KELZO_SCHEDULING_ALGORITHM_ROUND_ROBIN);

    // Binds the wrapper rather than the raw record, so the id array and group-id text live beside
    // the pointers to them.
    py::class_<VDeviceParamsWrapper>(m, "VDeviceParams")
        .def(py::init<>())
        .def_property("device_ids", &device_ids_to_list, &set_device_ids)
        .def_property(
            "device_count", [](const VDeviceParamsWrapper &self) { return self.vdevice_params.device_count; },
            &set_device_count)
        .def_property(
            "scheduling_algorithm",
            [](const VDeviceParamsWrapper &self) { return static_cast<int>(self.vdevice_params.scheduling_algorithm); },
            [](VDeviceParamsWrapper &self, const kelzo_scheduling_algorithm_e &algorithm) {
                self.vdevice_params.scheduling_algorithm = algorithm;
            })
        .def_property(
            "group_id",
            [](const VDeviceParamsWrapper &self) -> py::str {
                // No group id yet (a new object): the empty text rather than a null read.
                const char *text = self.vdevice_params.group_id;
                return (nullptr == text) ? py::str("") : decode_utf8(text, std::strlen(text));
            },
            [](VDeviceParamsWrapper &self, const std::string &group_id) {
                // The text is stored in the wrapper first, and the record points at its c_str().
                // That pointer is valid until the next set or until the wrapper goes; copies
                // repoint it in assign_from.
                self.group_id_text = group_id;
                self.vdevice_params.group_id = self.group_id_text.c_str();
            })
        .def_property(
            "multi_process_service",
            [](const VDeviceParamsWrapper &self) { return 0 != self.vdevice_params.multi_process_service; },
            [](VDeviceParamsWrapper &self, bool value) { self.vdevice_params.multi_process_service = value ? 1 : 0; })
        .def_static("default", []() {
            // Runtime defaults with scheduling forced off. The wrapper owns no ids here, so any
            // ids the default record points at are read unclipped.
            kelzo_vdevice_params_t record = KelzoRTDefaults::get_vdevice_params();
            record.scheduling_algorithm = KELZO_SCHEDULING_ALGORITHM_NONE;
            return VDeviceParamsWrapper(record);
        });
}

} // namespace kelzort
