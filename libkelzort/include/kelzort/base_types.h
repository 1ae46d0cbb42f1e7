/* Limits shared by the runtime's records, the PCIe address record and the layout-check macro. */
#ifndef KELZORT_BASE_TYPES_H
#define KELZORT_BASE_TYPES_H

#include "kelzort/export.h"
#include "kelzort/status.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t domain;
    uint32_t bus;
    uint32_t device;
    uint32_t func;
} kelzo_pcie_device_info_t;

#define KELZO_PCIE_ANY_DOMAIN (UINT32_MAX)
#define KELZO_INFINITE (UINT32_MAX)

#define KELZO_MAX_NAME_SIZE (128)
#define KELZO_MAX_NETWORK_NAME_SIZE (260)
#define KELZO_MAX_DEVICE_ID_SIZE (32)
#define KELZO_MAX_BOARD_NAME_LENGTH (32)
#define KELZO_MAX_SERIAL_NUMBER_LENGTH (16)
#define KELZO_MAX_PART_NUMBER_LENGTH (16)
#define KELZO_MAX_PRODUCT_NAME_LENGTH (45)
#define KELZO_SOC_ID_LENGTH (32)
#define KELZO_ETH_MAC_LENGTH (6)
#define KELZO_UNIT_LEVEL_TRACKING_ID_LENGTH (12)
#define KELZO_SOC_PM_VALUES_LENGTH (24)
#define KELZO_MAX_TEMPERATURE_THROTTLING_LEVELS (4)

/* Pins a record's size or a field's offset: the records are exchanged with devices and other programs. */
#ifdef __cplusplus
#define KELZO_LAYOUT_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define KELZO_LAYOUT_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#ifdef __cplusplus
}
#endif

#endif
