/* Power measurement through a device handle: the address of the caller's kelzort::Device object. */
#ifndef KELZORT_POWER_MEASUREMENT_H
#define KELZORT_POWER_MEASUREMENT_H

#include "kelzort/power_types.h"
#include "kelzort/status.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An untyped pointer, so that C callers can carry the address of a C++ object; each function below
   takes it as its first argument. */
typedef void *kelzo_device;

/* One fresh reading into *measurement. */
KELZORT_API kelzo_status kelzo_power_measurement(kelzo_device device, kelzo_dvm_options_e dvm,
                                                 kelzo_power_measurement_types_e measurement_type, float *measurement);
/* Succeeds also when no measurement runs. */
KELZORT_API kelzo_status kelzo_stop_power_measurement(kelzo_device device);
/* Selects, for one of the four buffers named by kelzo_measurement_buffer_index_e, which rail (dvm)
   and which measurement type it collects. */
KELZORT_API kelzo_status kelzo_set_power_measurement(kelzo_device device, kelzo_measurement_buffer_index_e buffer_index,
                                                     kelzo_dvm_options_e dvm,
                                                     kelzo_power_measurement_types_e measurement_type);
/* Both arguments are enumeration indices from power_types.h, not raw microseconds or averaging
   factors. */
KELZORT_API kelzo_status kelzo_start_power_measurement(kelzo_device device, kelzo_averaging_factor_e averaging_factor,
                                                       kelzo_sampling_period_e sampling_period);
/* Reads one buffer's summary into *measurement_data, a kelzo_power_measurement_data_t of averages,
   extremes and sample count. */
KELZORT_API kelzo_status kelzo_get_power_measurement(kelzo_device device, kelzo_measurement_buffer_index_e buffer_index,
                                                     bool should_clear,
                                                     kelzo_power_measurement_data_t *measurement_data);

#ifdef __cplusplus
}
#endif

#endif
