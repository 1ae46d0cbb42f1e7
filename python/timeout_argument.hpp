// Timeouts from Python: a datetime.timedelta or a float number of seconds, as whole milliseconds (truncated).
#ifndef PYKELZORT_TIMEOUT_ARGUMENT_HPP
#define PYKELZORT_TIMEOUT_ARGUMENT_HPP

#include <pybind11/chrono.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cmath>
#include <cstdint>

namespace kelzort {

struct Timeout {
    std::chrono::milliseconds value;
};

} // namespace kelzort

namespace pybind11 {
namespace detail {
// Exact over the whole range of timedelta, where a count of microseconds would overflow; a float beyond that
// range (infinity among them) is taken as its end, which the waits treat as no end. NaN is refused.
template <>
struct type_caster<kelzort::Timeout> {
    PYBIND11_TYPE_CASTER(kelzort::Timeout, const_name("datetime.timedelta"));

    // Milliseconds of timedelta.max, rounded up to whole days.
    static constexpr int64_t LIMIT_MS = INT64_C(1000000000) * 86400000;

    bool load(handle src, bool)
    {
        if (!PyDateTimeAPI) {
            PyDateTime_IMPORT;
        }
        if (!src) {
            return false;
        }
        if (PyDelta_Check(src.ptr())) {
            const int64_t microseconds = PyDateTime_DELTA_GET_MICROSECONDS(src.ptr());
            int64_t milliseconds = int64_t(PyDateTime_DELTA_GET_DAYS(src.ptr())) * 86400000 +
                                   int64_t(PyDateTime_DELTA_GET_SECONDS(src.ptr())) * 1000 + microseconds / 1000;
            if ((milliseconds < 0) && (0 != microseconds % 1000)) {
                milliseconds++; // towards zero, as for a positive timeout
            }
            value.value = std::chrono::milliseconds(milliseconds);
            return true;
        }
        if (PyFloat_Check(src.ptr())) {
            const double milliseconds = PyFloat_AsDouble(src.ptr()) * 1000;
            if (std::isnan(milliseconds)) {
                throw value_error("a timeout cannot be NaN");
            }
            if (std::fabs(milliseconds) >= double(LIMIT_MS)) {
                value.value = std::chrono::milliseconds((milliseconds < 0) ? -LIMIT_MS : LIMIT_MS);
            } else {
                value.value = std::chrono::milliseconds(static_cast<int64_t>(milliseconds));
            }
            return true;
        }
        return false;
    }

    static handle cast(const kelzort::Timeout &src, return_value_policy policy, handle parent)
    {
        return make_caster<std::chrono::milliseconds>::cast(src.value, policy, parent);
    }
};
} // namespace detail
} // namespace pybind11

#endif
