/* Records of the inference path that the shared record header does not hold. */
#ifndef KELZORT_INFERENCE_TYPES_H
#define KELZORT_INFERENCE_TYPES_H

#include "kelzort/configure_types.h"
#include "kelzort/stream_types.h"
#include "kelzort/vstream_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A user buffer whose data is already quantized (format flag bit 0). */
#define KELZO_FORMAT_FLAGS_QUANTIZED ((kelzo_format_flags_t)1)

/* Limits of the plain configure-parameters record. */
#define KELZO_MAX_NETWORK_GROUPS (16)
#define KELZO_MAX_STREAMS_COUNT (64)
#define KELZO_MAX_NETWORKS_IN_NETWORK_GROUP (16)

#define KELZO_DEFAULT_BATCH_SIZE (0)
#define KELZO_DEFAULT_VSTREAM_TIMEOUT_MS (10000)
#define KELZO_DEFAULT_VSTREAM_QUEUE_SIZE (2)
#define KELZO_DEFAULT_STREAM_TIMEOUT_MS (10000)

/* Which way the device moves the data of a buffer mapped for it. */
typedef enum KELZO_ENUM_TYPE {
    KELZO_DMA_BUFFER_DIRECTION_H2D = 0,
    KELZO_DMA_BUFFER_DIRECTION_D2H = 1,
    KELZO_DMA_BUFFER_DIRECTION_BOTH = 2,
} kelzo_dma_buffer_direction_t;

typedef struct {
    char name[KELZO_MAX_NETWORK_NAME_SIZE];
} kelzo_network_info_t;

typedef struct {
    char name[KELZO_MAX_NAME_SIZE];
    kelzo_stream_parameters_t stream_params;
} kelzo_stream_parameters_by_name_t;

typedef struct {
    char name[KELZO_MAX_NETWORK_NAME_SIZE];
    kelzo_network_parameters_t network_params;
} kelzo_network_parameters_by_name_t;

typedef struct {
    char name[KELZO_MAX_NAME_SIZE];
    uint16_t batch_size;
    kelzo_power_mode_t power_mode;
    kelzo_latency_measurement_flags_t latency;
    size_t stream_params_by_name_count;
    kelzo_stream_parameters_by_name_t stream_params_by_name[KELZO_MAX_STREAMS_COUNT];
    size_t network_params_by_name_count;
    kelzo_network_parameters_by_name_t network_params_by_name[KELZO_MAX_NETWORKS_IN_NETWORK_GROUP];
} kelzo_configure_network_group_params_t;

typedef struct {
    size_t network_group_params_count;
    kelzo_configure_network_group_params_t network_group_params[KELZO_MAX_NETWORK_GROUPS];
} kelzo_configure_params_t;

/* A loaded model file: the address of a kelzort::Qim object. */
typedef struct _kelzo_qim *kelzo_qim;

/* Fills the runtime's defaults into a record (the caller zeroes it first): one device chosen by the runtime,
 * no scheduling, group id KELZO_DEFAULT_VDEVICE_GROUP_ID. */
KELZORT_API kelzo_status kelzo_init_vdevice_params(kelzo_vdevice_params_t *params);

/* One entry per network group of the model, in the model's order, with its name, default batch size, power
 * mode, no latency measurement, one stream entry per raw stream (interface `stream_interface`) and one network
 * entry per network. A model beyond the record's limits gives KELZO_INVALID_ARGUMENT. */
KELZORT_API kelzo_status kelzo_init_configure_params(kelzo_qim qim, kelzo_stream_interface_t stream_interface,
                                                     kelzo_configure_params_t *params);

#ifdef __cplusplus
}
#endif

#endif
