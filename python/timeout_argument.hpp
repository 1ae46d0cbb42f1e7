// Timeouts from Python: a datetime.timedelta or a float number of seconds, as whole milliseconds (truncated); the
// integer milliseconds some calls take end in the same conversion.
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

// Milliseconds of timedelta.max, rounded up to whole days: every wait takes this much as no end.
constexpr int64_t TIMEOUT_LIMIT_MS = INT64_C(1000000000) * 86400000;

// The one way every timeout of the module becomes a duration: a negative one is zero (it times out at once, and a
// wait's deadline in the far past would overflow the clock), one beyond the limit is the limit.
inline std::chrono::milliseconds saturated_timeout(int64_t milliseconds)
{
    return std::chrono::milliseconds(
        (milliseconds < 0) ? 0 : ((milliseconds > TIMEOUT_LIMIT_MS) ? TIMEOUT_LIMIT_MS : milliseconds));
}

} // namespace kelzort

namespace pybind11 {
namespace detail {
// Exact over the whole range of timedelta, where a count of microseconds would overflow; a float beyond that
// range (infinity among them) is taken as its end, which the waits treat as no end. Both go through
// saturated_timeout. NaN is refused.
template <>
struct type_caster<kelzort::Timeout> {
    PYBIND11_TYPE_CASTER(kelzort::Timeout, const_name("datetime.timedelta"));

    bool load(handle src, bool)
    {
        if (!PyDateTimeAPI) {
            PyDateTime_IMPORT;
        }
        if (!src) {
            return false;
        }
        if (PyDelta_Check(src.ptr())) {
            // At most 86400000 * 10^9 in magnitude: no overflow. Only the sign of a negative one matters.
            const int64_t milliseconds = int64_t(PyDateTime_DELTA_GET_DAYS(src.ptr())) * 86400000 +
                                         int64_t(PyDateTime_DELTA_GET_SECONDS(src.ptr())) * 1000 +
                                         PyDateTime_DELTA_GET_MICROSECONDS(src.ptr()) / 1000;
            value.value = kelzort::saturated_timeout(milliseconds);
            return true;
        }
        if (PyFloat_Check(src.ptr())) {
            const double milliseconds = PyFloat_AsDouble(src.ptr()) * 1000;
            if (std::isnan(milliseconds)) {
                throw value_error("a timeout cannot be NaN");
            }
            // Bounded as a double first: the cast of a value beyond int64_t is undefined.
            const double bounded = std::fmin(std::fmax(milliseconds, -1.0), double(kelzort::TIMEOUT_LIMIT_MS));
            value.value = kelzort::saturated_timeout(static_cast<int64_t>(bounded));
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
