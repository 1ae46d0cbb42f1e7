/* Plain records and enumerations of the runtime, with their fixed byte layouts. */
#ifndef KELZORT_TYPES_H
#define KELZORT_TYPES_H

#include "kelzort/status.h"

#include <netinet/in.h>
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

/* ---- Formats, shapes and quantization ---- */

typedef enum {
    KELZO_STREAM_DIRECTION_H2D = 0,
    KELZO_STREAM_DIRECTION_D2H = 1,
} kelzo_stream_direction_t;

typedef enum {
    KELZO_FORMAT_TYPE_AUTO = 0,
    KELZO_FORMAT_TYPE_UINT8 = 1,
    KELZO_FORMAT_TYPE_UINT16 = 2,
    KELZO_FORMAT_TYPE_FLOAT32 = 3,
} kelzo_format_type_t;

typedef enum {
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

typedef enum {
    KELZO_FORMAT_FLAGS_NONE = 0,
    KELZO_FORMAT_FLAGS_TRANSPOSED = 2,
} kelzo_format_flags_t;

typedef enum {
    KELZO_STREAM_NO_TRANSFORM = 0,
    KELZO_STREAM_TRANSFORM_COPY = 1,
} kelzo_stream_transform_mode_t;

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
    bool is_defused;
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

typedef struct {
    kelzo_stream_transform_mode_t transform_mode;
    kelzo_format_t user_buffer_format;
} kelzo_transform_params_t;

/* ---- Detections in the NMS-with-byte-mask layout ---- */

typedef struct {
    float y_min;
    float x_min;
    float y_max;
    float x_max;
} kelzo_rectangle_t;

#pragma pack(push, 1)
typedef struct {
    kelzo_rectangle_t box;
    float score;
    uint16_t class_id;
    uint64_t mask_size;
    uint8_t *mask;
} kelzo_detection_with_byte_mask_t;
#pragma pack(pop)

/* ---- MIPI and ISP ---- */

typedef enum {
    KELZO_MIPI_PIXELS_PER_CLOCK_1 = 0,
    KELZO_MIPI_PIXELS_PER_CLOCK_2 = 1,
    KELZO_MIPI_PIXELS_PER_CLOCK_4 = 2,
} kelzo_mipi_pixels_per_clock_t;

typedef enum {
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

typedef enum {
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

typedef enum {
    KELZO_MIPI_ISP_IMG_IN_ORDER_B_FIRST = 0,
    KELZO_MIPI_ISP_IMG_IN_ORDER_GB_FIRST = 1,
    KELZO_MIPI_ISP_IMG_IN_ORDER_GR_FIRST = 2,
    KELZO_MIPI_ISP_IMG_IN_ORDER_R_FIRST = 3,
} kelzo_mipi_isp_image_in_order_t;

typedef enum {
    KELZO_MIPI_IMG_OUT_DATA_TYPE_RGB_888 = 0x24,
    KELZO_MIPI_IMG_OUT_DATA_TYPE_YUV_422 = 0x1E,
} kelzo_mipi_isp_image_out_data_type_t;

typedef enum {
    KELZO_MIPI_ISP_LIGHT_FREQUENCY_60HZ = 0,
    KELZO_MIPI_ISP_LIGHT_FREQUENCY_50HZ = 1,
} kelzo_mipi_isp_light_frequency_t;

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
    bool crop_enable;
    uint16_t crop_output_width_pixels;
    uint16_t crop_output_height_pixels;
    uint16_t crop_output_width_start_offset_pixels;
    uint16_t crop_output_height_start_offset_pixels;
    bool test_pattern_enable;
    bool configuration_bypass;
    bool run_time_ae_enable;
    bool run_time_awb_enable;
    bool run_time_adt_enable;
    bool run_time_af_enable;
    uint16_t isp_run_time_calculations_interval_ms;
    kelzo_mipi_isp_light_frequency_t isp_light_frequency;
} kelzo_isp_params_t;

/* ---- Stream parameters ---- */

typedef enum {
    KELZO_STREAM_INTERFACE_PCIE = 0,
    KELZO_STREAM_INTERFACE_ETH = 1,
    KELZO_STREAM_INTERFACE_MIPI = 2,
    KELZO_STREAM_INTERFACE_INTEGRATED = 3,
} kelzo_stream_interface_t;

/* Interfaces without settings still carry one reserved field (C has no empty records). */
typedef struct { uint8_t reserved; } kelzo_pcie_input_stream_params_t;
typedef struct { uint8_t reserved; } kelzo_pcie_output_stream_params_t;
typedef struct { uint8_t reserved; } kelzo_integrated_input_stream_params_t;
typedef struct { uint8_t reserved; } kelzo_integrated_output_stream_params_t;

typedef struct {
    struct sockaddr_in host_address;
    uint16_t device_port;
    bool is_sync_enabled;
    uint16_t max_payload_size;
    uint32_t buffers_threshold;
} kelzo_eth_output_stream_params_t;

typedef struct {
    struct sockaddr_in host_address;
    uint16_t device_port;
    bool is_sync_enabled;
    uint32_t frames_per_sync;
    uint16_t max_payload_size;
    uint32_t rate_limit;
    uint32_t buffers_threshold;
} kelzo_eth_input_stream_params_t;

typedef struct {
    kelzo_mipi_common_params_t mipi_common_params;
    uint8_t mipi_rx_id;
    kelzo_mipi_data_type_rx_t data_type;
    bool isp_enable;
    kelzo_isp_params_t isp_params;
} kelzo_mipi_input_stream_params_t;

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

/* ---- Virtual-stream parameters ---- */

typedef enum {
    KELZO_VSTREAM_STATS_NONE = 0,
    KELZO_VSTREAM_STATS_MEASURE_FPS = 1 << 0,
    KELZO_VSTREAM_STATS_MEASURE_LATENCY = 1 << 1,
} kelzo_vstream_stats_flags_t;

typedef enum {
    KELZO_PIPELINE_ELEM_STATS_NONE = 0,
    KELZO_PIPELINE_ELEM_STATS_MEASURE_FPS = 1 << 0,
    KELZO_PIPELINE_ELEM_STATS_MEASURE_LATENCY = 1 << 1,
    KELZO_PIPELINE_ELEM_STATS_MEASURE_QUEUE_SIZE = 1 << 2,
} kelzo_pipeline_elem_stats_flags_t;

typedef enum {
    KELZO_LATENCY_NONE = 0,
    KELZO_LATENCY_MEASURE = 1 << 0,
    KELZO_LATENCY_CLEAR_AFTER_GET = 1 << 1,
} kelzo_latency_measurement_flags_t;

typedef struct {
    kelzo_format_t user_buffer_format;
    uint32_t timeout_ms;
    uint32_t queue_size;
    kelzo_vstream_stats_flags_t vstream_stats_flags;
    kelzo_pipeline_elem_stats_flags_t pipeline_elements_stats_flags;
} kelzo_vstream_params_t;

/* ---- Configuration, activation and virtual devices ---- */

typedef enum {
    KELZO_POWER_MODE_PERFORMANCE = 0,
    KELZO_POWER_MODE_ULTRA_PERFORMANCE = 1,
} kelzo_power_mode_t;

typedef enum {
    KELZO_SCHEDULING_ALGORITHM_NONE = 0,
    KELZO_SCHEDULING_ALGORITHM_ROUND_ROBIN = 1,
} kelzo_scheduling_algorithm_e;

typedef struct {
    uint16_t batch_size;
} kelzo_network_parameters_t;

typedef struct {
    uint8_t reserved;
} kelzo_activate_network_group_params_t;

typedef struct {
    char id[KELZO_MAX_DEVICE_ID_SIZE];
} kelzo_device_id_t;

typedef struct {
    uint32_t device_count;
    kelzo_device_id_t *device_ids;
    kelzo_scheduling_algorithm_e scheduling_algorithm;
    const char *group_id;
    bool multi_process_service;
} kelzo_vdevice_params_t;

#define KELZO_DEFAULT_VDEVICE_GROUP_ID "UNIQUE"

/* ---- Stream, virtual-stream and network-group infos ---- */

typedef struct {
    char name[KELZO_MAX_NAME_SIZE];
    bool is_multi_context;
} kelzo_network_group_info_t;

typedef struct {
    char name[KELZO_MAX_NAME_SIZE];
    char network_name[KELZO_MAX_NETWORK_NAME_SIZE];
    kelzo_stream_direction_t direction;
    kelzo_format_t format;
    union {
        kelzo_3d_image_shape_t shape;
        kelzo_nms_shape_t nms_shape;
    };
    kelzo_quant_info_t quant_info;
} kelzo_vstream_info_t;

typedef struct {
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
    bool is_mux;
} kelzo_stream_info_t;

/* ---- Device information and control ---- */

typedef enum {
    KELZO_ARCH_KELZO4_A0 = 0,
    KELZO_ARCH_KELZO4 = 1,
    KELZO_ARCH_KELZO4L = 2,
    KELZO_ARCH_KELZO9H = 3,
    KELZO_ARCH_VORNA = 4,
    KELZO_ARCH_KELZO9M = 5,
    KELZO_ARCH_KELZO6H = 6,
} kelzo_device_architecture_e;

typedef enum {
    KELZO_WATCHDOG_MODE_HW_SW = 0,
    KELZO_WATCHDOG_MODE_HW_ONLY = 1,
} kelzo_watchdog_mode_t;

typedef enum {
    KELZO_BIG_ENDIAN = 0,
    KELZO_LITTLE_ENDIAN = 1,
} kelzo_endianness_t;

typedef enum {
    KELZO_SENSOR_TYPES_GENERIC = 0,
    KELZO_SENSOR_TYPES_ONSEMI_AR0220AT = 1,
    KELZO_SENSOR_TYPES_RASPICAM = 2,
    KELZO_SENSOR_TYPES_ONSEMI_AS0149AT = 3,
    KELZO_SENSOR_TYPES_KELZO4_ISP = INT32_MIN,
} kelzo_sensor_types_t;

typedef enum {
    KELZO_RESET_DEVICE_MODE_CHIP = 0,
    KELZO_RESET_DEVICE_MODE_NN_CORE = 1,
    KELZO_RESET_DEVICE_MODE_SOFT = 2,
    KELZO_RESET_DEVICE_MODE_FORCED_SOFT = 3,
} kelzo_reset_device_mode_t;

typedef struct {
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
} kelzo_firmware_version_t;

typedef struct {
    uint32_t protocol_version;
    kelzo_firmware_version_t fw_version;
    uint32_t logger_version;
    uint8_t board_name_length;
    char board_name[KELZO_MAX_BOARD_NAME_LENGTH];
    bool is_release;
    bool extended_context_switch_buffer;
    kelzo_device_architecture_e device_architecture;
    uint8_t serial_number_length;
    char serial_number[KELZO_MAX_SERIAL_NUMBER_LENGTH];
    uint8_t part_number_length;
    char part_number[KELZO_MAX_PART_NUMBER_LENGTH];
    uint8_t product_name_length;
    char product_name[KELZO_MAX_PRODUCT_NAME_LENGTH];
} kelzo_device_identity_t;

typedef struct {
    bool is_release;
    bool extended_context_switch_buffer;
    kelzo_firmware_version_t fw_version;
} kelzo_core_information_t;

typedef struct {
    uint32_t version;
    uint32_t entry_count;
    uint32_t total_size;
} kelzo_fw_user_config_information_t;

typedef struct {
    kelzo_endianness_t endianness;
    uint16_t slave_address;
    uint8_t register_address_size;
    uint8_t bus_index;
    bool should_hold_bus;
} kelzo_i2c_slave_config_t;

/* ---- Power measurement ---- */

typedef enum {
    KELZO_DVM_OPTIONS_VDD_CORE = 0,
    KELZO_DVM_OPTIONS_VDD_IO = 1,
    KELZO_DVM_OPTIONS_MIPI_AVDD = 2,
    KELZO_DVM_OPTIONS_MIPI_AVDD_H = 3,
    KELZO_DVM_OPTIONS_USB_AVDD_IO = 4,
    KELZO_DVM_OPTIONS_VDD_TOP = 5,
    KELZO_DVM_OPTIONS_USB_AVDD_IO_HV = 6,
    KELZO_DVM_OPTIONS_AVDD_H = 7,
    KELZO_DVM_OPTIONS_SDIO_VDD_IO = 8,
    KELZO_DVM_OPTIONS_OVERCURRENT_PROTECTION = 9,
    KELZO_DVM_OPTIONS_AUTO = INT32_MAX,
} kelzo_dvm_options_e;

typedef enum {
    KELZO_POWER_MEASUREMENT_TYPES__SHUNT_VOLTAGE = 0,
    KELZO_POWER_MEASUREMENT_TYPES__BUS_VOLTAGE = 1,
    KELZO_POWER_MEASUREMENT_TYPES__POWER = 2,
    KELZO_POWER_MEASUREMENT_TYPES__CURRENT = 3,
    KELZO_POWER_MEASUREMENT_TYPES__AUTO = INT32_MAX,
} kelzo_power_measurement_types_e;

typedef enum {
    KELZO_SAMPLING_PERIOD_140US = 0,
    KELZO_SAMPLING_PERIOD_204US = 1,
    KELZO_SAMPLING_PERIOD_332US = 2,
    KELZO_SAMPLING_PERIOD_588US = 3,
    KELZO_SAMPLING_PERIOD_1100US = 4,
    KELZO_SAMPLING_PERIOD_2116US = 5,
    KELZO_SAMPLING_PERIOD_4156US = 6,
    KELZO_SAMPLING_PERIOD_8244US = 7,
} kelzo_sampling_period_e;

typedef enum {
    KELZO_AVERAGE_FACTOR_1 = 0,
    KELZO_AVERAGE_FACTOR_4 = 1,
    KELZO_AVERAGE_FACTOR_16 = 2,
    KELZO_AVERAGE_FACTOR_64 = 3,
    KELZO_AVERAGE_FACTOR_128 = 4,
    KELZO_AVERAGE_FACTOR_256 = 5,
    KELZO_AVERAGE_FACTOR_512 = 6,
    KELZO_AVERAGE_FACTOR_1024 = 7,
} kelzo_averaging_factor_e;

typedef enum {
    KELZO_MEASUREMENT_BUFFER_INDEX_0 = 0,
    KELZO_MEASUREMENT_BUFFER_INDEX_1 = 1,
    KELZO_MEASUREMENT_BUFFER_INDEX_2 = 2,
    KELZO_MEASUREMENT_BUFFER_INDEX_3 = 3,
} kelzo_measurement_buffer_index_e;

typedef struct {
    float average_value;
    float average_time_value_milliseconds;
    float min_value;
    float max_value;
    uint32_t total_number_of_samples;
} kelzo_power_measurement_data_t;

/* ---- Notifications (byte-packed, as the device sends them) ---- */

typedef enum {
    KELZO_NOTIFICATION_ID_ETHERNET_RX_ERROR = 0,
    KELZO_NOTIFICATION_ID_HEALTH_MONITOR_TEMPERATURE_ALARM = 1,
    KELZO_NOTIFICATION_ID_HEALTH_MONITOR_DATAFLOW_SHUTDOWN = 2,
    KELZO_NOTIFICATION_ID_HEALTH_MONITOR_OVERCURRENT_ALARM = 3,
    KELZO_NOTIFICATION_ID_LCU_ECC_CORRECTABLE_ERROR = 4,
    KELZO_NOTIFICATION_ID_LCU_ECC_UNCORRECTABLE_ERROR = 5,
    KELZO_NOTIFICATION_ID_CPU_ECC_ERROR = 6,
    KELZO_NOTIFICATION_ID_CPU_ECC_FATAL = 7,
    KELZO_NOTIFICATION_ID_DEBUG = 8,
    KELZO_NOTIFICATION_ID_CONTEXT_SWITCH_BREAKPOINT_REACHED = 9,
    KELZO_NOTIFICATION_ID_HEALTH_MONITOR_CLOCK_CHANGED_EVENT = 10,
} kelzo_notification_id_t;

typedef enum {
    KELZO_OVERCURRENT_ZONE_GREEN = 0,
    KELZO_OVERCURRENT_ZONE_RED = 1,
} kelzo_overcurrent_protection_overcurrent_zone_t;

typedef enum {
    KELZO_TEMPERATURE_PROTECTION_TEMPERATURE_ZONE_GREEN = 0,
    KELZO_TEMPERATURE_PROTECTION_TEMPERATURE_ZONE_ORANGE = 1,
    KELZO_TEMPERATURE_PROTECTION_TEMPERATURE_ZONE_RED = 2,
} kelzo_temperature_protection_temperature_zone_t;

#pragma pack(push, 1)
typedef struct {
    uint32_t error;
    uint32_t queue_number;
    uint32_t rx_errors_count;
} kelzo_rx_error_notification_message_t;

typedef struct {
    uint32_t connection_status;
    uint32_t connection_type;
    uint32_t vdma_is_active;
    uint32_t host_port;
    uint32_t host_ip_addr;
} kelzo_debug_notification_message_t;

typedef struct {
    uint32_t closed_input_streams;
    uint32_t closed_output_streams;
    float ts0_temperature;
    float ts1_temperature;
} kelzo_health_monitor_dataflow_shutdown_notification_message_t;

typedef struct {
    kelzo_temperature_protection_temperature_zone_t temperature_zone;
    uint32_t alarm_ts_id;
    float ts0_temperature;
    float ts1_temperature;
} kelzo_health_monitor_temperature_alarm_notification_message_t;

typedef struct {
    kelzo_overcurrent_protection_overcurrent_zone_t overcurrent_zone;
    float exceeded_alert_threshold;
    bool is_last_overcurrent_violation_reached;
} kelzo_health_monitor_overcurrent_alert_notification_message_t;

typedef struct {
    uint16_t cluster_error;
} kelzo_health_monitor_lcu_ecc_error_notification_message_t;

typedef struct {
    uint32_t memory_bitmap;
} kelzo_health_monitor_cpu_ecc_notification_message_t;

typedef struct {
    uint32_t previous_clock;
    uint32_t current_clock;
} kelzo_health_monitor_clock_changed_notification_message_t;

typedef union {
    kelzo_rx_error_notification_message_t rx_error_notification;
    kelzo_debug_notification_message_t debug_notification;
    kelzo_health_monitor_dataflow_shutdown_notification_message_t health_monitor_dataflow_shutdown_notification;
    kelzo_health_monitor_temperature_alarm_notification_message_t health_monitor_temperature_alarm_notification;
    kelzo_health_monitor_overcurrent_alert_notification_message_t health_monitor_overcurrent_alert_notification;
    kelzo_health_monitor_lcu_ecc_error_notification_message_t health_monitor_lcu_ecc_error_notification;
    kelzo_health_monitor_cpu_ecc_notification_message_t health_monitor_cpu_ecc_notification;
    kelzo_health_monitor_clock_changed_notification_message_t health_monitor_clock_changed_notification;
} kelzo_notification_message_parameters_t;

typedef struct {
    kelzo_notification_id_t id;
    uint32_t sequence;
    kelzo_notification_message_parameters_t body;
} kelzo_notification_t;
#pragma pack(pop)

/* ---- Health, temperature, cache and extended information ---- */

typedef struct {
    float ts0_temperature;
    float ts1_temperature;
    uint16_t sample_count;
} kelzo_chip_temperature_info_t;

typedef struct {
    uint32_t cache_size;
    uint32_t current_read_offset;
    int32_t write_offset_delta;
} kelzo_cache_info_t;

typedef struct {
    float temperature_threshold;
    float hysteresis_temperature_threshold;
    uint32_t throttling_nn_clock_freq;
} kelzo_throttling_level_t;

typedef struct {
    bool overcurrent_protection_active;
    uint8_t current_overcurrent_zone;
    float red_overcurrent_threshold;
    bool overcurrent_throttling_active;
    bool temperature_throttling_active;
    uint8_t current_temperature_zone;
    int8_t current_temperature_throttling_level;
    kelzo_throttling_level_t temperature_throttling_levels[KELZO_MAX_TEMPERATURE_THROTTLING_LEVELS];
    int32_t orange_temperature_threshold;
    int32_t orange_hysteresis_temperature_threshold;
    int32_t red_temperature_threshold;
    int32_t red_hysteresis_temperature_threshold;
    uint32_t requested_overcurrent_clock_freq;
    uint32_t requested_temperature_clock_freq;
} kelzo_health_info_t;

typedef struct {
    bool ethernet;
    bool mipi;
    bool pcie;
    bool current_monitoring;
    bool mdio;
} kelzo_device_supported_features_t;

typedef enum {
    KELZO_DEVICE_BOOT_SOURCE_INVALID = 0,
    KELZO_DEVICE_BOOT_SOURCE_PCIE = 1,
    KELZO_DEVICE_BOOT_SOURCE_FLASH = 2,
} kelzo_device_boot_source_t;

typedef struct {
    uint32_t neural_network_core_clock_rate;
    kelzo_device_supported_features_t supported_features;
    kelzo_device_boot_source_t boot_source;
    uint8_t soc_id[KELZO_SOC_ID_LENGTH];
    uint8_t lcs;
    uint8_t eth_mac_address[KELZO_ETH_MAC_LENGTH];
    uint8_t unit_level_tracking_id[KELZO_UNIT_LEVEL_TRACKING_ID_LENGTH];
    uint8_t soc_pm_values[KELZO_SOC_PM_VALUES_LENGTH];
} kelzo_extended_device_information_t;

/* ---- Firmware logger, CPU and sleep ---- */

typedef enum {
    KELZO_FW_LOGGER_INTERFACE_PCIE = 1,
    KELZO_FW_LOGGER_INTERFACE_UART = 2,
} kelzo_fw_logger_interface_t;

typedef enum {
    KELZO_FW_LOGGER_LEVEL_TRACE = 0,
    KELZO_FW_LOGGER_LEVEL_DEBUG = 1,
    KELZO_FW_LOGGER_LEVEL_INFO = 2,
    KELZO_FW_LOGGER_LEVEL_WARN = 3,
    KELZO_FW_LOGGER_LEVEL_ERROR = 4,
    KELZO_FW_LOGGER_LEVEL_FATAL = 5,
} kelzo_fw_logger_level_t;

typedef enum {
    KELZO_CPU_ID_0 = 0,
    KELZO_CPU_ID_1 = 1,
} kelzo_cpu_id_t;

typedef enum {
    KELZO_SLEEP_STATE_SLEEPING = 0,
    KELZO_SLEEP_STATE_AWAKE = 1,
} kelzo_sleep_state_e;

/* ---- Ethernet scan ---- */

typedef struct {
    struct sockaddr_in host_address;
    struct sockaddr_in device_address;
    uint32_t reserved[2];
} kelzo_eth_device_info_t;

/* Finds Ethernet devices through the named interface (NULL: every interface); writes at most `capacity` records
 * and their number into `count`. */
kelzo_status kelzo_scan_ethernet_devices(const char *interface_name, kelzo_eth_device_info_t *eth_device_infos,
                                         size_t eth_device_infos_length, size_t *number_of_devices,
                                         uint32_t timeout_in_milliseconds);

/* ---- Layout pins ---- */
#ifdef __cplusplus
#define KELZO_LAYOUT_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define KELZO_LAYOUT_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

KELZO_LAYOUT_ASSERT(sizeof(kelzo_format_t) == 12, "format");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_3d_image_shape_t) == 12, "image shape");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_nms_shape_t) == 12, "nms shape");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_nms_info_t) == 160, "nms info");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_quant_info_t) == 16, "quant info");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_transform_params_t) == 16, "transform params");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_detection_with_byte_mask_t) == 38, "detection record");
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
KELZO_LAYOUT_ASSERT(offsetof(kelzo_stream_info_t, name) == 185, "stream info name");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_stream_info_t, quant_info) == 316, "stream info quant");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_chip_temperature_info_t) == 12, "chip temperature");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_cache_info_t) == 12, "cache info");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_throttling_level_t) == 12, "throttling level");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_health_info_t) == 84, "health info");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_health_info_t, red_overcurrent_threshold) == 4, "health red overcurrent");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_health_info_t, current_temperature_throttling_level) == 11, "health level");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_health_info_t, temperature_throttling_levels) == 12, "health levels");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_health_info_t, orange_temperature_threshold) == 60, "health orange");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_health_info_t, requested_temperature_clock_freq) == 80, "health clock");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_device_supported_features_t) == 5, "supported features");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_extended_device_information_t) == 92, "extended device information");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_extended_device_information_t, boot_source) == 12, "ext boot source");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_extended_device_information_t, soc_id) == 16, "ext soc id");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_extended_device_information_t, lcs) == 48, "ext lcs");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_extended_device_information_t, eth_mac_address) == 49, "ext mac");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_extended_device_information_t, unit_level_tracking_id) == 55, "ext ulti");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_extended_device_information_t, soc_pm_values) == 67, "ext pm");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_device_identity_t) == 140, "device identity");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_device_identity_t, board_name) == 21, "identity board name");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_device_identity_t, device_architecture) == 56, "identity arch");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_device_identity_t, serial_number) == 61, "identity serial");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_device_identity_t, part_number) == 78, "identity part");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_device_identity_t, product_name) == 95, "identity product");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_eth_device_info_t) == 40, "eth device info");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_eth_device_info_t, device_address) == 16, "eth device address");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_device_id_t) == 32, "device id");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_notification_message_parameters_t) == 20, "notification body");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_notification_t) == 28, "notification");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_health_monitor_overcurrent_alert_notification_message_t) == 9, "overcurrent msg");
KELZO_LAYOUT_ASSERT(sizeof(struct sockaddr_in) == 16, "sockaddr_in");

#ifdef __cplusplus
}
#endif

#endif
