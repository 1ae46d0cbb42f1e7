// Default parameter records of the runtime.
#ifndef KELZORT_DEFAULTS_HPP
#define KELZORT_DEFAULTS_HPP

#include "kelzort/configure_types.h"
#include "kelzort/export.h"
#include "kelzort/vstream_types.h"

namespace kelzort {

class KELZORT_API KelzoRTDefaults final {
public:
    KelzoRTDefaults() = delete;

    // One device chosen by the runtime (null id list), round-robin scheduling, group KELZO_DEFAULT_VDEVICE_GROUP_ID.
    static kelzo_vdevice_params_t get_vdevice_params();
    static kelzo_activate_network_group_params_t get_active_network_group_params();
    // User format AUTO (the virtual stream's own), default timeout and queue size, no statistics.
    static kelzo_vstream_params_t get_vstreams_params();
};

} // namespace kelzort

#endif
