// VDevice: a virtual device over one or several physical devices.
#include "bind_helpers.hpp"
#include "exceptions.hpp"
#include "infer_model_wrapper.hpp"
#include "inference_classes.hpp"
#include "object_gone.hpp"
#include "qim_wrapper.hpp"
#include "vdevice_params_wrapper.hpp"
#include "vdevice_wrapper.hpp"

#include "kelzort/kelzort_common.hpp"

#include <pybind11/stl.h>

namespace py = pybind11;

namespace kelzort {

VDeviceWrapper::VDeviceWrapper(const kelzo_vdevice_params_t &params)
    : m_vdevice(value_or_throw(VDevice::create(params))), m_multi_process_service(params.multi_process_service)
{}

VDevice &VDeviceWrapper::vdevice() const
{
    // Either check refuses the call. release() empties m_vdevice and marks m_life released, and
    // life() hands the same life object to the groups, so they share it.
    if (!m_vdevice || m_life->released()) {
        raise_object_gone();
    }
    return *m_vdevice;
}

namespace {

std::shared_ptr<VDeviceWrapper> create_from_ids(const std::vector<std::string> &device_ids)
{
    // The text ids are converted before any record is built. params.device_ids then points into
    // this local vector, which stays alive until make_shared below returns.
    const auto ids = value_or_throw(KelzoRTCommon::to_device_ids_vector(device_ids));
    kelzo_vdevice_params_t params{};
    throw_on_failed_status(kelzo_init_vdevice_params(&params));
    // const_cast is needed only because the record's field is non-const. The runtime gets a
    // pointer into ids, not a copy held by params.
    params.device_ids = const_cast<kelzo_device_id_t *>(ids.data());
    params.device_count = static_cast<uint32_t>(ids.size());
    // A device built from an id list always runs without a scheduler, whatever
    // kelzo_init_vdevice_params set.
    params.scheduling_algorithm = KELZO_SCHEDULING_ALGORITHM_NONE;
    return std::make_shared<VDeviceWrapper>(params);
}

} // namespace

void register_vdevice_class(py::module_ &m)
{
    py::class_<VDeviceWrapper, std::shared_ptr<VDeviceWrapper>> cls(m, "VDevice");
    cls.def_static(
           "create",
           [](const VDeviceParamsWrapper &params) { return std::make_shared<VDeviceWrapper>(params.vdevice_params); })
        .def_static("create",
                    [](const VDeviceParamsWrapper &params, const std::vector<std::string> &device_ids) {
                        // Ids may come from only one place. Params that already point at ids,
                        // together with a non-empty list, are refused. An empty list means the
                        // params are used as they are.
                        if ((nullptr != params.vdevice_params.device_ids) && !device_ids.empty()) {
                            refuse_with_status("VDevice device_ids can be set in params or device_ids argument. Both "
                                               "parameters were passed to the c'tor",
                                               KELZO_INVALID_OPERATION);
                        }
                        // With a list, params are dropped entirely. create_from_ids starts from
                        // fresh defaults, so the scheduling algorithm, group id and multi-process
                        // flag set in params do not carry over.
                        return device_ids.empty() ? std::make_shared<VDeviceWrapper>(params.vdevice_params)
                                                  : create_from_ids(device_ids);
                    })
        .def_static("create_from_ids", &create_from_ids)
        .def("get_physical_devices_ids",
             [](const VDeviceWrapper &self) { return value_or_throw(self.vdevice().get_physical_devices_ids()); })
        .def("configure",
             [](VDeviceWrapper &self, QimWrapper &qim, const ConfigureParamsDict &configure_params) {
                 // Fetched once, so a released wrapper fails before configuring, and the lambda
                 // below captures this same device by reference.
                 auto &vdevice = self.vdevice();
                 const auto groups =
                     value_or_throw(vdevice.configure(*qim.qim, to_network_groups_params(configure_params)));
                 return wrap_configured_groups(
                     groups,
                     [&vdevice](std::shared_ptr<ConfiguredNetworkGroup> group) {
                         // For each configured group, wrap_configured_groups is handed the result
                         // of the virtual device's ref-count call on that group.
                         return vdevice.add_network_group_ref_count(std::move(group));
                     },
                     self.life(), self.network_groups());
             })
        .def("release", &VDeviceWrapper::release);
    // The infer-model factory methods go on the same class, after the members above.
    add_infer_model_factories(cls);
}

} // namespace kelzort
