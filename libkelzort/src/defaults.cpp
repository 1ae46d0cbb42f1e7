/*
 * Builds the default parameter structs. The virtual device uses one device, no explicit ids,
 * round-robin scheduling, the default group and no multi-process service. Network group activation
 * params are zero-initialized. Virtual streams use AUTO format, the default timeout and queue
 * size, and no statistics.
 */
#include "kelzort/defaults.hpp"
#include "kelzort/inference_types.h"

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

kelzo_vstream_params_t KelzoRTDefaults::get_vstreams_params()
{
    kelzo_vstream_params_t params{};
    params.user_buffer_format.type = KELZO_FORMAT_TYPE_AUTO;
    params.user_buffer_format.order = KELZO_FORMAT_ORDER_AUTO;
    params.user_buffer_format.flags = KELZO_FORMAT_FLAGS_NONE;
    params.timeout_ms = KELZO_DEFAULT_VSTREAM_TIMEOUT_MS;
    params.queue_size = KELZO_DEFAULT_VSTREAM_QUEUE_SIZE;
    params.vstream_stats_flags = KELZO_VSTREAM_STATS_NONE;
    params.pipeline_elements_stats_flags = KELZO_PIPELINE_ELEM_STATS_NONE;
    return params;
}

} // namespace kelzort
