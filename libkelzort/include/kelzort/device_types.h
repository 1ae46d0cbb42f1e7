/* Device identity, control, health and firmware logger records. */
#ifndef KELZORT_DEVICE_TYPES_H
#define KELZORT_DEVICE_TYPES_H

#include "kelzort/base_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Returned by Device::get_architecture and carried in kelzo_device_identity_t, where as an enum
   field it takes 4 bytes at offset 56. */
typedef enum KELZO_ENUM_TYPE {
    KELZO_ARCH_KELZO4_A0 = 0,
    KELZO_ARCH_KELZO4 = 1,
    KELZO_ARCH_KELZO4L = 2,
    KELZO_ARCH_KELZO9H = 3,
    KELZO_ARCH_VORNA = 4,
    KELZO_ARCH_KELZO9M = 5,
    KELZO_ARCH_KELZO6H = 6,
} kelzo_device_architecture_e;

typedef enum KELZO_ENUM_TYPE {
    KELZO_WATCHDOG_MODE_HW_SW = 0,
    KELZO_WATCHDOG_MODE_HW_ONLY = 1,
} kelzo_watchdog_mode_t;

typedef enum KELZO_ENUM_TYPE {
    KELZO_BIG_ENDIAN = 0,
    KELZO_LITTLE_ENDIAN = 1,
} kelzo_endianness_t;

typedef enum KELZO_ENUM_TYPE {
    KELZO_SENSOR_TYPES_GENERIC = 0,
    KELZO_SENSOR_TYPES_ONSEMI_AR0220AT = 1,
    KELZO_SENSOR_TYPES_RASPICAM = 2,
    KELZO_SENSOR_TYPES_ONSEMI_AS0149AT = 3,
    /* Because this value is INT32_MIN, the enum's underlying type must be signed and at least 32
       bits wide. */
    KELZO_SENSOR_TYPES_KELZO4_ISP = INT32_MIN,
} kelzo_sensor_types_t;

/* Passed to Device::reset; a value outside 0 to 3 gives status 2. */
typedef enum KELZO_ENUM_TYPE {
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

/* Each char array follows a one-byte length field. The one-byte members pack without padding,
   which puts board_name at 4 + 12 + 4 + 1 = 21. */
typedef struct {
    uint32_t protocol_version;
    kelzo_firmware_version_t fw_version;
    uint32_t logger_version;
    uint8_t board_name_length;
    char board_name[KELZO_MAX_BOARD_NAME_LENGTH];
    kelzo_bool_t is_release;
    kelzo_bool_t extended_context_switch_buffer;
    kelzo_device_architecture_e device_architecture;
    uint8_t serial_number_length;
    char serial_number[KELZO_MAX_SERIAL_NUMBER_LENGTH];
    uint8_t part_number_length;
    char part_number[KELZO_MAX_PART_NUMBER_LENGTH];
    uint8_t product_name_length;
    char product_name[KELZO_MAX_PRODUCT_NAME_LENGTH];
} kelzo_device_identity_t;

typedef struct {
    kelzo_bool_t is_release;
    kelzo_bool_t extended_context_switch_buffer;
    kelzo_firmware_version_t fw_version;
} kelzo_core_information_t;

/* What Device::examine_user_config reports about the flash user-configuration image: its version,
   entry count and total size. */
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
    kelzo_bool_t should_hold_bus;
} kelzo_i2c_slave_config_t;

/* Health, temperature, cache and extended information. */
typedef struct {
    /* Two floats and a 16-bit count make 10 bytes; the record is asserted at 12, and the last 2
       bytes are padding that keeps the floats 4-byte aligned in arrays. */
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

/* Offsets follow natural alignment. Two one-byte fields sit at 0 and 1, then two padding bytes put
   the float at 4. Four one-byte fields fill 8 to 11, so the level array starts at 12 and its 4 ×
   12 bytes end at 60, where the int32 thresholds begin; the last one ends at 84. */
typedef struct {
    kelzo_bool_t overcurrent_protection_active;
    uint8_t current_overcurrent_zone;
    float red_overcurrent_threshold;
    kelzo_bool_t overcurrent_throttling_active;
    kelzo_bool_t temperature_throttling_active;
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
    kelzo_bool_t ethernet;
    kelzo_bool_t mipi;
    kelzo_bool_t pcie;
    kelzo_bool_t current_monitoring;
    kelzo_bool_t mdio;
} kelzo_device_supported_features_t;

typedef enum KELZO_ENUM_TYPE {
    KELZO_DEVICE_BOOT_SOURCE_INVALID = 0,
    KELZO_DEVICE_BOOT_SOURCE_PCIE = 1,
    KELZO_DEVICE_BOOT_SOURCE_FLASH = 2,
} kelzo_device_boot_source_t;

/* The 5-byte features record spans bytes 4 to 8. The enum then aligns to 12, and the byte arrays
   pack from 16: soc_id 16–47, lcs 48, MAC 49–54, tracking id 55–66 and PM values 67–90. One tail
   padding byte brings the size to 92. */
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

/* Firmware logger, CPU and sleep. */
typedef enum KELZO_ENUM_TYPE {
    /* The values are distinct bits, so they can be ORed into set_fw_logger's interface_mask; 3
       selects both interfaces. */
    KELZO_FW_LOGGER_INTERFACE_PCIE = 1,
    KELZO_FW_LOGGER_INTERFACE_UART = 2,
} kelzo_fw_logger_interface_t;

/* Levels rise with severity, from TRACE at 0 to FATAL at 5. */
typedef enum KELZO_ENUM_TYPE {
    KELZO_FW_LOGGER_LEVEL_TRACE = 0,
    KELZO_FW_LOGGER_LEVEL_DEBUG = 1,
    KELZO_FW_LOGGER_LEVEL_INFO = 2,
    KELZO_FW_LOGGER_LEVEL_WARN = 3,
    KELZO_FW_LOGGER_LEVEL_ERROR = 4,
    KELZO_FW_LOGGER_LEVEL_FATAL = 5,
} kelzo_fw_logger_level_t;

/* Selects which of the two CPUs a watchdog, system-state or log call addresses; the firmware keeps
   a separate log for each CPU. */
typedef enum KELZO_ENUM_TYPE {
    KELZO_CPU_ID_0 = 0,
    KELZO_CPU_ID_1 = 1,
} kelzo_cpu_id_t;

typedef enum KELZO_ENUM_TYPE {
    KELZO_SLEEP_STATE_SLEEPING = 0,
    KELZO_SLEEP_STATE_AWAKE = 1,
} kelzo_sleep_state_e;

/* Each size and offset below follows from the natural alignment of the members above. A build that
   lays a record out differently stops here instead of exchanging mismatched bytes with devices. */
KELZO_LAYOUT_ASSERT(sizeof(kelzo_chip_temperature_info_t) == 12, "chip temperature");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_cache_info_t) == 12, "cache info");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_throttling_level_t) == 12, "throttling level");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_health_info_t) == 84, "health info");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_health_info_t, red_overcurrent_threshold) == 4, "health red overcurrent");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_health_info_t, current_temperature_throttling_level) == 11, "health level");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_health_info_t, temperature_throttling_levels) == 12, "health levels");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_health_info_t, orange_temperature_threshold) == 60, "health orange");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_health_info_t, requested_temperature_clock_freq) == 80, "health clock");
/* Five kelzo_bool_t members in 5 bytes means kelzo_bool_t is one byte, and the health and identity
   offsets rely on that. */
KELZO_LAYOUT_ASSERT(sizeof(kelzo_device_supported_features_t) == 5, "supported features");
KELZO_LAYOUT_ASSERT(sizeof(kelzo_extended_device_information_t) == 92, "extended device information");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_extended_device_information_t, boot_source) == 12, "ext boot source");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_extended_device_information_t, soc_id) == 16, "ext soc id");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_extended_device_information_t, lcs) == 48, "ext lcs");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_extended_device_information_t, eth_mac_address) == 49, "ext mac");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_extended_device_information_t, unit_level_tracking_id) == 55, "ext ulti");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_extended_device_information_t, soc_pm_values) == 67, "ext pm");
/* Trace for the identity record: 4 + 12 + 4 bytes come first, then the length byte at 20 and
   board_name at 21–52. The two bools sit at 53 and 54, one padding byte follows, and the enum
   fills 56–59. The length/array pairs then sit at 60/61, 77/78 and 94/95, and the 45-byte product
   name ends at 140. */
KELZO_LAYOUT_ASSERT(sizeof(kelzo_device_identity_t) == 140, "device identity");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_device_identity_t, board_name) == 21, "identity board name");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_device_identity_t, device_architecture) == 56, "identity arch");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_device_identity_t, serial_number) == 61, "identity serial");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_device_identity_t, part_number) == 78, "identity part");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_device_identity_t, product_name) == 95, "identity product");

#ifdef __cplusplus
}
#endif

#endif
