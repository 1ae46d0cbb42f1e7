/* MIPI camera input and its image signal processor. */
#ifndef KELZORT_MIPI_TYPES_H
#define KELZORT_MIPI_TYPES_H

#include "kelzort/base_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Enumerations and records that configure a MIPI camera input: the link itself, the type of data
   received, and optional image-signal-processor settings such as input colour order, output type,
   cropping and run-time automatic controls. kelzo_mipi_input_stream_params_t gathers the common
   link parameters, the receiver id, the data type and the processor block into one record. The
   enumerations carry explicit numeric codes, and several of them leave gaps. */
typedef enum KELZO_ENUM_TYPE {
    KELZO_MIPI_PIXELS_PER_CLOCK_1 = 0,
    KELZO_MIPI_PIXELS_PER_CLOCK_2 = 1,
    KELZO_MIPI_PIXELS_PER_CLOCK_4 = 2,
} kelzo_mipi_pixels_per_clock_t;

/* Codes 0 to 22 name adjacent, rising bit-rate bands; 63 asks for automatic selection, and 23 to
   62 are left undefined. */
typedef enum KELZO_ENUM_TYPE {
    KELZO_MIPI_CLOCK_SELECTION_80_TO_100_MBPS = 0,
    KELZO_MIPI_CLOCK_SELECTION_100_TO_120_MBPS = 1,
    KELZO_MIPI_CLOCK_SELECTION_120_TO_160_MBPS = 2,
    KELZO_MIPI_CLOCK_SELECTION_160_TO_200_MBPS = 3,
    KELZO_MIPI_CLOCK_SELECTION_200_TO_240_MBPS = 4,
    KELZO_MIPI_CLOCK_SELECTION_240_TO_280_MBPS = 5,
    KELZO_MIPI_CLOCK_SELECTION_280_TO_320_MBPS = 6,
    KELZO_MIPI_CLOCK_SELECTION_320_TO_360_MBPS = 7,
    KELZO_MIPI_CLOCK_SELECTION_360_TO_400_MBPS = 8,
    KELZO_MIPI_CLOCK_SELECTION_400_TO_480_MBPS = 9,
    KELZO_MIPI_CLOCK_SELECTION_480_TO_560_MBPS = 10,
    KELZO_MIPI_CLOCK_SELECTION_560_TO_640_MBPS = 11,
    KELZO_MIPI_CLOCK_SELECTION_640_TO_720_MBPS = 12,
    KELZO_MIPI_CLOCK_SELECTION_720_TO_800_MBPS = 13,
    KELZO_MIPI_CLOCK_SELECTION_800_TO_880_MBPS = 14,
    KELZO_MIPI_CLOCK_SELECTION_880_TO_1040_MBPS = 15,
    KELZO_MIPI_CLOCK_SELECTION_1040_TO_1200_MBPS = 16,
    KELZO_MIPI_CLOCK_SELECTION_1200_TO_1350_MBPS = 17,
    KELZO_MIPI_CLOCK_SELECTION_1350_TO_1500_MBPS = 18,
    KELZO_MIPI_CLOCK_SELECTION_1500_TO_1750_MBPS = 19,
    KELZO_MIPI_CLOCK_SELECTION_1750_TO_2000_MBPS = 20,
    KELZO_MIPI_CLOCK_SELECTION_2000_TO_2250_MBPS = 21,
    KELZO_MIPI_CLOCK_SELECTION_2250_TO_2500_MBPS = 22,
    KELZO_MIPI_CLOCK_SELECTION_AUTOMATIC = 63,
} kelzo_mipi_clock_selection_t;

/* Codes are explicit and not contiguous: RGB variants run from 0x20 to 0x24, raw variants from
   0x28 to 0x2D, and 0x25 to 0x27 are not defined. */
typedef enum KELZO_ENUM_TYPE {
    KELZO_MIPI_RX_TYPE_RGB_444 = 0x20,
    KELZO_MIPI_RX_TYPE_RGB_555 = 0x21,
    KELZO_MIPI_RX_TYPE_RGB_565 = 0x22,
    KELZO_MIPI_RX_TYPE_RGB_666 = 0x23,
    KELZO_MIPI_RX_TYPE_RGB_888 = 0x24,
    KELZO_MIPI_RX_TYPE_RAW_6 = 0x28,
    KELZO_MIPI_RX_TYPE_RAW_7 = 0x29,
    KELZO_MIPI_RX_TYPE_RAW_8 = 0x2A,
    KELZO_MIPI_RX_TYPE_RAW_10 = 0x2B,
    KELZO_MIPI_RX_TYPE_RAW_12 = 0x2C,
    KELZO_MIPI_RX_TYPE_RAW_14 = 0x2D,
} kelzo_mipi_data_type_rx_t;

typedef enum KELZO_ENUM_TYPE {
    KELZO_MIPI_ISP_IMG_IN_ORDER_B_FIRST = 0,
    KELZO_MIPI_ISP_IMG_IN_ORDER_GB_FIRST = 1,
    KELZO_MIPI_ISP_IMG_IN_ORDER_GR_FIRST = 2,
    KELZO_MIPI_ISP_IMG_IN_ORDER_R_FIRST = 3,
} kelzo_mipi_isp_image_in_order_t;

typedef enum KELZO_ENUM_TYPE {
    /* Shares the value 0x24 with KELZO_MIPI_RX_TYPE_RGB_888. */
    KELZO_MIPI_IMG_OUT_DATA_TYPE_RGB_888 = 0x24,
    KELZO_MIPI_IMG_OUT_DATA_TYPE_YUV_422 = 0x1E,
} kelzo_mipi_isp_image_out_data_type_t;

typedef enum KELZO_ENUM_TYPE {
    KELZO_MIPI_ISP_LIGHT_FREQUENCY_60HZ = 0,
    KELZO_MIPI_ISP_LIGHT_FREQUENCY_50HZ = 1,
} kelzo_mipi_isp_light_frequency_t;

/* Width and height are 16-bit, so neither can exceed 65535 pixels; the lane count and the virtual
   channel index are 8-bit. */
typedef struct {
    uint16_t img_width_pixels;
    uint16_t img_height_pixels;
    kelzo_mipi_pixels_per_clock_t pixels_per_clock;
    uint8_t number_of_lanes;
    kelzo_mipi_clock_selection_t clock_selection;
    uint8_t virtual_channel_index;
    uint32_t data_rate;
} kelzo_mipi_common_params_t;

typedef struct {
    kelzo_mipi_isp_image_in_order_t img_in_order;
    kelzo_mipi_isp_image_out_data_type_t img_out_data_type;
    /* The crop window is given by an output width and height plus width and height start offsets,
       all in pixels and all 16-bit. */
    kelzo_bool_t crop_enable;
    uint16_t crop_output_width_pixels;
    uint16_t crop_output_height_pixels;
    uint16_t crop_output_width_start_offset_pixels;
    uint16_t crop_output_height_start_offset_pixels;
    kelzo_bool_t test_pattern_enable;
    kelzo_bool_t configuration_bypass;
    kelzo_bool_t run_time_ae_enable;
    kelzo_bool_t run_time_awb_enable;
    kelzo_bool_t run_time_adt_enable;
    kelzo_bool_t run_time_af_enable;
    /* 16-bit, so the interval is at most 65535 ms, about 65.5 seconds. */
    uint16_t isp_run_time_calculations_interval_ms;
    kelzo_mipi_isp_light_frequency_t isp_light_frequency;
} kelzo_isp_params_t;

typedef struct {
    kelzo_mipi_common_params_t mipi_common_params;
    uint8_t mipi_rx_id;
    kelzo_mipi_data_type_rx_t data_type;
    /* isp_params is held whether or not isp_enable is set; the record itself does not tie the two
       together. */
    kelzo_bool_t isp_enable;
    kelzo_isp_params_t isp_params;
} kelzo_mipi_input_stream_params_t;

#ifdef __cplusplus
}
#endif

#endif
