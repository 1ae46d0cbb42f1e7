// Statistics of one power measurement buffer, as the module hands them to Python.
#ifndef PYKELZORT_POWER_MEASUREMENT_DATA_HPP
#define PYKELZORT_POWER_MEASUREMENT_DATA_HPP

#include "kelzort/types.h"

#include <cstdint>

namespace kelzort {

struct PowerMeasurementData {
    float average_value = 0;
    float average_time_value_milliseconds = 0;
    float min_value = 0;
    float max_value = 0;
    uint32_t total_number_of_samples = 0;

    static PowerMeasurementData from_record(const kelzo_power_measurement_data_t &record)
    {
        return {record.average_value, record.average_time_value_milliseconds, record.min_value, record.max_value,
                record.total_number_of_samples};
    }

    // IEEE comparison: a NaN is never equal.
    bool equals(const PowerMeasurementData &other) const
    {
        return (average_value == other.average_value) &&
               (average_time_value_milliseconds == other.average_time_value_milliseconds) &&
               (min_value == other.min_value) && (max_value == other.max_value) &&
               (total_number_of_samples == other.total_number_of_samples);
    }
};

} // namespace kelzort

#endif
