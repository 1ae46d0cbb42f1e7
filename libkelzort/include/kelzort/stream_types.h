/* Parameters of raw streams, one record for every interface. */
#ifndef KELZORT_STREAM_TYPES_H
#define KELZORT_STREAM_TYPES_H

#include "kelzort/eth_types.h"
#include "kelzort/format_types.h"
#include "kelzort/mipi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum KELZO_ENUM_TYPE {
    KELZO_STREAM_INTERFACE_PCIE = 0,
    KELZO_STREAM_INTERFACE_ETH = 1,
    KELZO_STREAM_INTERFACE_MIPI = 2,
    KELZO_STREAM_INTERFACE_INTEGRATED = 3,
} kelzo_stream_interface_t;

/* Interfaces without settings still carry one reserved field (C has no empty records). */
typedef struct {
    uint8_t reserved;
} kelzo_pcie_input_stream_params_t;
typedef struct {
    uint8_t reserved;
} kelzo_pcie_output_stream_params_t;
typedef struct {
    uint8_t reserved;
} kelzo_integrated_input_stream_params_t;
typedef struct {
    uint8_t reserved;
} kelzo_integrated_output_stream_params_t;

typedef struct {
    kelzo_stream_interface_t stream_interface;
    kelzo_stream_direction_t direction;
    uint32_t flags;
    union {
        kelzo_pcie_input_stream_params_t pcie_input_params;
        kelzo_integrated_input_stream_params_t integrated_input_params;
        kelzo_eth_input_stream_params_t eth_input_params;
        kelzo_mipi_input_stream_params_t mipi_input_params;
        kelzo_pcie_output_stream_params_t pcie_output_params;
        kelzo_eth_output_stream_params_t eth_output_params;
        kelzo_integrated_output_stream_params_t integrated_output_params;
    };
} kelzo_stream_parameters_t;

/* Bits of kelzo_stream_parameters_t.flags. An asynchronous stream moves frames with write_async / read_async
 * only; a synchronous one with write / read only. */
typedef enum KELZO_ENUM_TYPE {
    KELZO_STREAM_FLAGS_NONE = 0,
    KELZO_STREAM_FLAGS_ASYNC = 1 << 0,
} kelzo_stream_flags_t;

#ifdef __cplusplus
}
#endif

#endif
