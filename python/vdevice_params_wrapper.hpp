// Virtual-device parameters: the runtime record first, then the group-id text and id list it may point at.
#ifndef PYKELZORT_VDEVICE_PARAMS_WRAPPER_HPP
#define PYKELZORT_VDEVICE_PARAMS_WRAPPER_HPP

#include "kelzort/types.h"

#include <string>
#include <vector>

namespace kelzort {

// The record's device_ids and group_id may point into device_id_array and group_id_text. Every
// copy and move goes through assign_from so those pointers follow the storage.
struct VDeviceParamsWrapper {
    kelzo_vdevice_params_t vdevice_params{};
    std::string group_id_text;
    std::vector<kelzo_device_id_t> device_id_array;

    VDeviceParamsWrapper() = default;
    explicit VDeviceParamsWrapper(const kelzo_vdevice_params_t &params) : vdevice_params(params) {}
    VDeviceParamsWrapper(const VDeviceParamsWrapper &other) { assign_from(other); }
    VDeviceParamsWrapper &operator=(const VDeviceParamsWrapper &other)
    {
        if (this != &other) {
            assign_from(other);
        }
        return *this;
    }
    // A move is a copy: the pointers must follow the storage they refer to.
    VDeviceParamsWrapper(VDeviceParamsWrapper &&other) { assign_from(other); }
    VDeviceParamsWrapper &operator=(VDeviceParamsWrapper &&other)
    {
        if (this != &other) {
            assign_from(other);
        }
        return *this;
    }

    // True only when the ids pointer is this object's own array. A pointer taken from a record
    // passed to the constructor counts as foreign.
    bool points_at_own_ids() const
    {
        return (nullptr != vdevice_params.device_ids) && (vdevice_params.device_ids == device_id_array.data());
    }

private:
    void assign_from(const VDeviceParamsWrapper &other)
    {
        // The pointers are copied as they are first, so foreign pointers stay shared with other.
        // Only those that pointed into other's own storage are redirected below.
        vdevice_params = other.vdevice_params;
        group_id_text = other.group_id_text;
        device_id_array = other.device_id_array;
        if (other.points_at_own_ids()) {
            vdevice_params.device_ids = device_id_array.data();
        }
        // The group id is repointed only when it was other's own text. Otherwise the copy keeps
        // other's pointer unchanged.
        if ((nullptr != other.vdevice_params.group_id) &&
            (other.vdevice_params.group_id == other.group_id_text.c_str())) {
            vdevice_params.group_id = group_id_text.c_str();
        }
    }
};

} // namespace kelzort

#endif
