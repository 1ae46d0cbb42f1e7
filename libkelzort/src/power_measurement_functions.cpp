// The free power-measurement functions: the handle is the address of the caller's kelzort::Device.
#include "kelzort/device.hpp"
#include "kelzort/power_measurement.h"

namespace {

// Turns the opaque handle back into the Device whose address the caller passed; nothing here
// checks that it really points to one.
kelzort::Device *as_device(kelzo_device device) { return static_cast<kelzort::Device *>(device); }

// Stores a result in the caller's place, or passes its failure on.
template <typename T>
kelzo_status copy_out(const kelzort::Expected<T> &result, T *out)
{
    // On failure `*out` is left as it was, so callers must check the returned status before
    // trusting the output.
    if (!result) {
        return result.status();
    }
    *out = *result;
    // The value is copied into the caller's storage only after the Expected holds one.
    return KELZO_SUCCESS;
}

} // namespace

extern "C" {

kelzo_status kelzo_power_measurement(kelzo_device device, kelzo_dvm_options_e dvm,
                                     kelzo_power_measurement_types_e measurement_type, float *measurement)
{
    // Both pointers are checked before any use, so a null handle or null output gives
    // KELZO_INVALID_ARGUMENT without touching the device.
    if ((nullptr == device) || (nullptr == measurement)) {
        return KELZO_INVALID_ARGUMENT;
    }
    // A single reading; the device's status, such as an unsupported type, passes through copy_out
    // unchanged.
    return copy_out(as_device(device)->power_measurement(dvm, measurement_type), measurement);
}

kelzo_status kelzo_stop_power_measurement(kelzo_device device)
{
    if (nullptr == device) {
        return KELZO_INVALID_ARGUMENT;
    }
    // The device's own status is returned as is, with no translation at this layer.
    return as_device(device)->stop_power_measurement();
}

kelzo_status kelzo_set_power_measurement(kelzo_device device, kelzo_measurement_buffer_index_e buffer_index,
                                         kelzo_dvm_options_e dvm, kelzo_power_measurement_types_e measurement_type)
{
    if (nullptr == device) {
        return KELZO_INVALID_ARGUMENT;
    }
    return as_device(device)->set_power_measurement(buffer_index, dvm, measurement_type);
}

kelzo_status kelzo_start_power_measurement(kelzo_device device, kelzo_averaging_factor_e averaging_factor,
                                           kelzo_sampling_period_e sampling_period)
{
    if (nullptr == device) {
        return KELZO_INVALID_ARGUMENT;
    }
    return as_device(device)->start_power_measurement(averaging_factor, sampling_period);
}

kelzo_status kelzo_get_power_measurement(kelzo_device device, kelzo_measurement_buffer_index_e buffer_index,
                                         bool should_clear, kelzo_power_measurement_data_t *measurement_data)
{
    if ((nullptr == device) || (nullptr == measurement_data)) {
        return KELZO_INVALID_ARGUMENT;
    }
    // `should_clear` is passed straight to the device, which decides what clearing means for the
    // chosen buffer.
    return copy_out(as_device(device)->get_power_measurement(buffer_index, should_clear), measurement_data);
}

} // extern "C"
