/* Parameters and statistics switches of virtual streams. */
#ifndef KELZORT_VSTREAM_TYPES_H
#define KELZORT_VSTREAM_TYPES_H

#include "kelzort/format_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bit flags that can be ORed together; NONE (0) asks for no statistics. */
typedef enum KELZO_ENUM_TYPE {
    KELZO_VSTREAM_STATS_NONE = 0,
    KELZO_VSTREAM_STATS_MEASURE_FPS = 1 << 0,
    KELZO_VSTREAM_STATS_MEASURE_LATENCY = 1 << 1,
} kelzo_vstream_stats_flags_t;

typedef enum KELZO_ENUM_TYPE {
    KELZO_PIPELINE_ELEM_STATS_NONE = 0,
    KELZO_PIPELINE_ELEM_STATS_MEASURE_FPS = 1 << 0,
    KELZO_PIPELINE_ELEM_STATS_MEASURE_LATENCY = 1 << 1,
    KELZO_PIPELINE_ELEM_STATS_MEASURE_QUEUE_SIZE = 1 << 2,
} kelzo_pipeline_elem_stats_flags_t;

/* KELZO_LATENCY_CLEAR_AFTER_GET is a separate bit, so it can be combined with
   KELZO_LATENCY_MEASURE. */
typedef enum KELZO_ENUM_TYPE {
    KELZO_LATENCY_NONE = 0,
    KELZO_LATENCY_MEASURE = 1 << 0,
    KELZO_LATENCY_CLEAR_AFTER_GET = 1 << 1,
} kelzo_latency_measurement_flags_t;

/* KelzoRTDefaults::get_vstreams_params fills this with AUTO format type and order, no format
   flags, the default timeout and queue size, and NONE for both statistics fields. */
typedef struct {
    kelzo_format_t user_buffer_format;
    uint32_t timeout_ms;
    uint32_t queue_size;
    kelzo_vstream_stats_flags_t vstream_stats_flags;
    kelzo_pipeline_elem_stats_flags_t pipeline_elements_stats_flags;
} kelzo_vstream_params_t;

#ifdef __cplusplus
}
#endif

#endif
