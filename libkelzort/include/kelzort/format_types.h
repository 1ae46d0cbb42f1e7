/* Formats, shapes, quantization and the detection record of byte-mask NMS outputs. */
#ifndef KELZORT_FORMAT_TYPES_H
#define KELZORT_FORMAT_TYPES_H

#include "kelzort/base_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum KELZO_ENUM_TYPE {
    KELZO_STREAM_DIRECTION_H2D = 0,
    KELZO_STREAM_DIRECTION_D2H = 1,
} kelzo_stream_direction_t;

typedef enum KELZO_ENUM_TYPE {
    /* AUTO is 0, so a zeroed format record asks for the virtual stream's own type and order. */
    KELZO_FORMAT_TYPE_AUTO = 0,
    KELZO_FORMAT_TYPE_UINT8 = 1,
    KELZO_FORMAT_TYPE_UINT16 = 2,
    KELZO_FORMAT_TYPE_FLOAT32 = 3,
} kelzo_format_type_t;

/* Every order is given its number explicitly, so adding an entry does not shift the numbers of the
   others. */
typedef enum KELZO_ENUM_TYPE {
    KELZO_FORMAT_ORDER_AUTO = 0,
    KELZO_FORMAT_ORDER_NHWC = 1,
    KELZO_FORMAT_ORDER_NHCW = 2,
    KELZO_FORMAT_ORDER_FCR = 3,
    KELZO_FORMAT_ORDER_F8CR = 4,
    KELZO_FORMAT_ORDER_NHW = 5,
    KELZO_FORMAT_ORDER_NC = 6,
    KELZO_FORMAT_ORDER_BAYER_RGB = 7,
    KELZO_FORMAT_ORDER_12_BIT_BAYER_RGB = 8,
    KELZO_FORMAT_ORDER_KELZO_NMS = 9,
    KELZO_FORMAT_ORDER_RGB888 = 10,
    KELZO_FORMAT_ORDER_NCHW = 11,
    KELZO_FORMAT_ORDER_YUY2 = 12,
    KELZO_FORMAT_ORDER_NV12 = 13,
    KELZO_FORMAT_ORDER_NV21 = 14,
    KELZO_FORMAT_ORDER_YYUV = 15,
    KELZO_FORMAT_ORDER_YYVU = 16,
    KELZO_FORMAT_ORDER_RGB4 = 17,
    KELZO_FORMAT_ORDER_I420 = 18,
    KELZO_FORMAT_ORDER_YYYYUV = 19,
    KELZO_FORMAT_ORDER_KELZO_NMS_WITH_BYTE_MASK = 20,
} kelzo_format_order_t;

/* Flags are bits to be ORed together: bit 0 is KELZO_FORMAT_FLAGS_QUANTIZED from
   inference_types.h, so 3 means quantized and transposed, a value this enum does not list. */
typedef enum KELZO_ENUM_TYPE {
    KELZO_FORMAT_FLAGS_NONE = 0,
    KELZO_FORMAT_FLAGS_TRANSPOSED = 2,
} kelzo_format_flags_t;

typedef enum KELZO_ENUM_TYPE {
    KELZO_STREAM_NO_TRANSFORM = 0,
    KELZO_STREAM_TRANSFORM_COPY = 1,
} kelzo_stream_transform_mode_t;

/* Three enum fields whose size, by the assert below, is 12 bytes. */
typedef struct {
    kelzo_format_type_t type;
    kelzo_format_order_t order;
    kelzo_format_flags_t flags;
} kelzo_format_t;

typedef struct {
    uint32_t height;
    uint32_t width;
    uint32_t features;
} kelzo_3d_image_shape_t;

typedef struct {
    uint32_t number_of_classes;
    uint32_t max_bboxes_per_class;
    uint32_t max_accumulated_mask_size;
} kelzo_nms_shape_t;

typedef struct {
    uint32_t class_group_index;
    char original_name[KELZO_MAX_NAME_SIZE];
} kelzo_nms_defuse_info_t;

typedef struct {
    uint32_t number_of_classes;
    uint32_t max_bboxes_per_class;
    uint32_t bbox_size;
    uint32_t chunks_per_frame;
    kelzo_bool_t is_defused;
    kelzo_nms_defuse_info_t defuse_info;
    uint32_t burst_size;
    uint32_t burst_type;
} kelzo_nms_info_t;

typedef struct {
    float qp_zp;
    float qp_scale;
    float limvals_min;
    float limvals_max;
} kelzo_quant_info_t;

/* 4 bytes of mode plus the 12-byte format, for the 16 that the assert fixes. */
typedef struct {
    kelzo_stream_transform_mode_t transform_mode;
    kelzo_format_t user_buffer_format;
} kelzo_transform_params_t;

/* Detections in the NMS-with-byte-mask layout. */
typedef struct {
    float y_min;
    float x_min;
    float y_max;
    float x_max;
} kelzo_rectangle_t;

#pragma pack(push, 1)
/* Packed to 1 byte, so mask_size sits unaligned at offset 22 (16 box + 4 score + 2 class_id) and
   mask at offset 30. Read the fields by copy rather than through pointers to them. */
typedef struct {
    kelzo_rectangle_t box;
    float score;
    uint16_t class_id;
    uint64_t mask_size;
    uint8_t *mask;
} kelzo_detection_with_byte_mask_t;
#pragma pack(pop)

/* These pin the record sizes; a field change that alters a size must also update its assert. */
KELZO_LAYOUT_ASSERT(sizeof(kelzo_format_t) == 12, "format");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_3d_image_shape_t) == 12, "image shape");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_nms_shape_t) == 12, "nms shape");
/* This total also depends on KELZO_MAX_NAME_SIZE and on the size of kelzo_bool_t. */
KELZO_LAYOUT_ASSERT(sizeof(kelzo_nms_info_t) == 160, "nms info");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_quant_info_t) == 16, "quant info");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_transform_params_t) == 16, "transform params");
/* 16 + 4 + 2 + 8 + 8 = 38 with no padding; this holds only where a pointer is 8 bytes. */
KELZO_LAYOUT_ASSERT(sizeof(kelzo_detection_with_byte_mask_t) == 38, "detection record");

#ifdef __cplusplus
}
#endif

#endif
