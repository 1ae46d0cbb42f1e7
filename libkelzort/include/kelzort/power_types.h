/* Power measurement: what is measured, how it is sampled, and the collected figures. */
#ifndef KELZORT_POWER_TYPES_H
#define KELZORT_POWER_TYPES_H

#include "kelzort/base_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Rails 0 to 9 are consecutive; AUTO sits at INT32_MAX, apart from them, and fits because the
   enumeration's underlying type is int32_t in C++. */
typedef enum KELZO_ENUM_TYPE {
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

/* The same layout: four measurements numbered 0 to 3 and AUTO at INT32_MAX. */
typedef enum KELZO_ENUM_TYPE {
    KELZO_POWER_MEASUREMENT_TYPES__SHUNT_VOLTAGE = 0,
    KELZO_POWER_MEASUREMENT_TYPES__BUS_VOLTAGE = 1,
    KELZO_POWER_MEASUREMENT_TYPES__POWER = 2,
    KELZO_POWER_MEASUREMENT_TYPES__CURRENT = 3,
    KELZO_POWER_MEASUREMENT_TYPES__AUTO = INT32_MAX,
} kelzo_power_measurement_types_e;

/* Values are indices, not durations: the period is only in the name, so 1100 microseconds is
   passed as KELZO_SAMPLING_PERIOD_1100US, whose value is 4. */
typedef enum KELZO_ENUM_TYPE {
    KELZO_SAMPLING_PERIOD_140US = 0,
    KELZO_SAMPLING_PERIOD_204US = 1,
    KELZO_SAMPLING_PERIOD_332US = 2,
    KELZO_SAMPLING_PERIOD_588US = 3,
    KELZO_SAMPLING_PERIOD_1100US = 4,
    KELZO_SAMPLING_PERIOD_2116US = 5,
    KELZO_SAMPLING_PERIOD_4156US = 6,
    KELZO_SAMPLING_PERIOD_8244US = 7,
} kelzo_sampling_period_e;

/* Also indices: KELZO_AVERAGE_FACTOR_64 has value 3. The factors grow fourfold from 1 to 64, then
   double up to 1024. */
typedef enum KELZO_ENUM_TYPE {
    KELZO_AVERAGE_FACTOR_1 = 0,
    KELZO_AVERAGE_FACTOR_4 = 1,
    KELZO_AVERAGE_FACTOR_16 = 2,
    KELZO_AVERAGE_FACTOR_64 = 3,
    KELZO_AVERAGE_FACTOR_128 = 4,
    KELZO_AVERAGE_FACTOR_256 = 5,
    KELZO_AVERAGE_FACTOR_512 = 6,
    KELZO_AVERAGE_FACTOR_1024 = 7,
} kelzo_averaging_factor_e;

typedef enum KELZO_ENUM_TYPE {
    KELZO_MEASUREMENT_BUFFER_INDEX_0 = 0,
    KELZO_MEASUREMENT_BUFFER_INDEX_1 = 1,
    KELZO_MEASUREMENT_BUFFER_INDEX_2 = 2,
    KELZO_MEASUREMENT_BUFFER_INDEX_3 = 3,
} kelzo_measurement_buffer_index_e;

/* The summary one buffer yields: average, minimum and maximum of the readings and the number of
   samples behind them. */
typedef struct {
    float average_value;
    float average_time_value_milliseconds;
    float min_value;
    float max_value;
    uint32_t total_number_of_samples;
} kelzo_power_measurement_data_t;

#ifdef __cplusplus
}
#endif

#endif
