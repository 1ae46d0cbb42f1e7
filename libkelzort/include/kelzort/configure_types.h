/* Configuration and activation of network groups, and virtual-device parameters. */
#ifndef KELZORT_CONFIGURE_TYPES_H
#define KELZORT_CONFIGURE_TYPES_H

#include "kelzort/base_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum KELZO_ENUM_TYPE {
    KELZO_POWER_MODE_PERFORMANCE = 0,
    KELZO_POWER_MODE_ULTRA_PERFORMANCE = 1,
} kelzo_power_mode_t;

typedef enum KELZO_ENUM_TYPE {
    KELZO_SCHEDULING_ALGORITHM_NONE = 0,
    KELZO_SCHEDULING_ALGORITHM_ROUND_ROBIN = 1,
} kelzo_scheduling_algorithm_e;

/* Per-network batch size, keyed by network name in ConfigureNetworkParams::network_params_by_name. */
typedef struct {
    uint16_t batch_size;
} kelzo_network_parameters_t;

typedef struct {
    uint8_t reserved;
} kelzo_activate_network_group_params_t;

typedef struct {
    char id[KELZO_MAX_DEVICE_ID_SIZE];
} kelzo_device_id_t;

/* device_ids points to device_count id records. group_id names the group the virtual device
   belongs to, which is KELZO_DEFAULT_VDEVICE_GROUP_ID in the runtime defaults. */
typedef struct {
    uint32_t device_count;
    kelzo_device_id_t *device_ids;
    kelzo_scheduling_algorithm_e scheduling_algorithm;
    const char *group_id;
    kelzo_bool_t multi_process_service;
} kelzo_vdevice_params_t;

#define KELZO_DEFAULT_VDEVICE_GROUP_ID "UNIQUE"

/* Pins the id record to exactly KELZO_MAX_DEVICE_ID_SIZE chars with no padding, so every program
   exchanging it agrees on a 32-byte size. */
KELZO_LAYOUT_ASSERT(sizeof(kelzo_device_id_t) == 32, "device id");

#ifdef __cplusplus
}
#endif

#endif
