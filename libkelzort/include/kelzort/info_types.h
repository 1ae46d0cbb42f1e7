/* What a configured model reports about its network groups, streams and virtual streams. */
#ifndef KELZORT_INFO_TYPES_H
#define KELZORT_INFO_TYPES_H

#include "kelzort/format_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fixed-layout C records reporting a configured network group, a virtual stream and a raw stream,
   with compile-time assertions pinning every size and key offset. Each stream record overlays
   alternative shape descriptions in an anonymous union, so an image view and an NMS view share the
   same bytes. Text fields are fixed char arrays, not pointers, so a record copies by plain
   assignment. */
typedef struct {
    char name[KELZO_MAX_NAME_SIZE];
    kelzo_bool_t is_multi_context;
} kelzo_network_group_info_t;

typedef struct {
    char name[KELZO_MAX_NAME_SIZE];
    char network_name[KELZO_MAX_NETWORK_NAME_SIZE];
    kelzo_stream_direction_t direction;
    kelzo_format_t format;
    /* shape and nms_shape share the 12 bytes from offset 404 to 416, so writing one overwrites the
       other. */
    union {
        kelzo_3d_image_shape_t shape;
        kelzo_nms_shape_t nms_shape;
    };
    kelzo_quant_info_t quant_info;
} kelzo_vstream_info_t;

typedef struct {
    /* The union fills offsets 0 to 159; the two image shapes use only the first 24 of those bytes,
       since hw_shape starts at 12. */
    union {
        struct {
            kelzo_3d_image_shape_t shape;
            kelzo_3d_image_shape_t hw_shape;
        };
        kelzo_nms_info_t nms_info;
    };
    uint32_t hw_data_bytes;
    uint32_t hw_frame_size;
    kelzo_format_t format;
    kelzo_stream_direction_t direction;
    uint8_t index;
    char name[KELZO_MAX_NAME_SIZE];
    kelzo_quant_info_t quant_info;
    kelzo_bool_t is_mux;
} kelzo_stream_info_t;

/* network_name at 128 gives name 128 bytes, and the total of 129 leaves one byte for
   is_multi_context with no padding, so kelzo_bool_t is one byte wide. */
KELZO_LAYOUT_ASSERT(sizeof(kelzo_network_group_info_t) == 129, "network group info");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_vstream_info_t) == 432, "vstream info");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_vstream_info_t, network_name) == 128, "vstream info network name");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_vstream_info_t, direction) == 388, "vstream info direction");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_vstream_info_t, format) == 392, "vstream info format");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_vstream_info_t, shape) == 404, "vstream info shape");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_vstream_info_t, quant_info) == 416, "vstream info quant");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_stream_info_t) == 336, "stream info");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_stream_info_t, hw_shape) == 12, "stream info hw shape");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_stream_info_t, hw_data_bytes) == 160, "stream info data bytes");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_stream_info_t, format) == 168, "stream info format");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_stream_info_t, direction) == 180, "stream info direction");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_stream_info_t, index) == 184, "stream info index");
/* The one-byte index at 184 lets name start at 185 unpadded; name then ends at 313, and quant_info
   at 316 follows 3 padding bytes. */
KELZO_LAYOUT_ASSERT(offsetof(kelzo_stream_info_t, name) == 185, "stream info name");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_stream_info_t, quant_info) == 316, "stream info quant");

#ifdef __cplusplus
}
#endif

#endif
