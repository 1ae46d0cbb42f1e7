/* Notifications the device sends, byte-packed as they arrive. */
#ifndef KELZORT_NOTIFICATION_TYPES_H
#define KELZORT_NOTIFICATION_TYPES_H

#include "kelzort/base_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Identifiers, zone enumerations and byte-packed message bodies of device notifications, with
   compile-time size checks. A notification is a 4-byte id, a 32-bit sequence number and a 20-byte
   body union whose members give the field layout of each kind of message. Packing to one byte
   keeps every struct free of padding, so each size is the plain sum of its field widths. */
typedef enum KELZO_ENUM_TYPE {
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

typedef enum KELZO_ENUM_TYPE {
    KELZO_OVERCURRENT_ZONE_GREEN = 0,
    KELZO_OVERCURRENT_ZONE_RED = 1,
} kelzo_overcurrent_protection_overcurrent_zone_t;

typedef enum KELZO_ENUM_TYPE {
    KELZO_TEMPERATURE_PROTECTION_TEMPERATURE_ZONE_GREEN = 0,
    KELZO_TEMPERATURE_PROTECTION_TEMPERATURE_ZONE_ORANGE = 1,
    KELZO_TEMPERATURE_PROTECTION_TEMPERATURE_ZONE_RED = 2,
} kelzo_temperature_protection_temperature_zone_t;

#pragma pack(push, 1)
/* From here to the pop, structs are packed to one-byte alignment, so fields sit back to back with
   no gaps between them. */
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

/* Packed to 9 bytes, as asserted below: a 4-byte zone enum, a 4-byte float and a 1-byte
   kelzo_bool_t, with no padding after the flag. */
typedef struct {
    kelzo_overcurrent_protection_overcurrent_zone_t overcurrent_zone;
    float exceeded_alert_threshold;
    kelzo_bool_t is_last_overcurrent_violation_reached;
} kelzo_health_monitor_overcurrent_alert_notification_message_t;

typedef struct {
    /* Only 2 bytes, so this body leaves 18 bytes of the 20-byte union unused. */
    uint16_t cluster_error;
} kelzo_health_monitor_lcu_ecc_error_notification_message_t;

typedef struct {
    uint32_t memory_bitmap;
} kelzo_health_monitor_cpu_ecc_notification_message_t;

typedef struct {
    uint32_t previous_clock;
    uint32_t current_clock;
} kelzo_health_monitor_clock_changed_notification_message_t;

/* Sized by its largest member, the debug message with five uint32 fields: 5 × 4 = 20 bytes. The
   16-byte temperature and shutdown bodies and the shorter ones leave the tail unused. */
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
    /* id is an enum that is 4 bytes here: 4 for id, 4 for sequence and 20 for body give the 28
       asserted below. */
    kelzo_notification_id_t id;
    uint32_t sequence;
    kelzo_notification_message_parameters_t body;
} kelzo_notification_t;
#pragma pack(pop)

KELZO_LAYOUT_ASSERT(sizeof(kelzo_notification_message_parameters_t) == 20, "notification body");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_notification_t) == 28, "notification");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_health_monitor_overcurrent_alert_notification_message_t) == 9, "overcurrent msg");

#ifdef __cplusplus
}
#endif

#endif
