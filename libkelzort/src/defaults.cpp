#include "kelzort/defaults.hpp"

namespace kelzort {

kelzo_vdevice_params_t KelzoRTDefaults::get_vdevice_params()
{
    kelzo_vdevice_params_t params{};
    params.device_count = 1;
    params.device_ids = nullptr;
    params.scheduling_algorithm = KELZO_SCHEDULING_ALGORITHM_ROUND_ROBIN;
    params.group_id = KELZO_DEFAULT_VDEVICE_GROUP_ID;
    params.multi_process_service = false;
    return params;
}

kelzo_activate_network_group_params_t KelzoRTDefaults::get_active_network_group_params()
{
    return kelzo_activate_network_group_params_t{};
}

} // namespace kelzort
