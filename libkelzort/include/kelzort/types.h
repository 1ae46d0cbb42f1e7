/* Plain records and enumerations of the runtime, with their fixed byte layouts. */
#ifndef KELZORT_TYPES_H
#define KELZORT_TYPES_H

#include "kelzort/status.h"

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

#ifdef __cplusplus
}
#endif

#endif
