// How the benchmark programs print a figure measured several times: median, min and max, and the target.
#ifndef KELZORT_BENCH_SPREAD_HPP
#define KELZORT_BENCH_SPREAD_HPP

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    if (0 == n) {
        return 0.0;
    }
    return (n % 2) ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "median M (min A, max B, n=N)", with `decimals` digits after the point.
inline std::string spread(const std::vector<double> &values, int decimals = 4)
{
    if (values.empty()) {
        return "no values";
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    char text[160];
    std::snprintf(text, sizeof(text), "median %.*f (min %.*f, max %.*f, n=%zu)", decimals, median(values), decimals,
                  *low, decimals, *high, values.size());
    return text;
}

// "; target >= B: met" (or MISSED) for a median held to a lower bound.
inline std::string at_least(const std::vector<double> &values, double bound)
{
    char text[64];
    std::snprintf(text, sizeof(text), "; target >= %g: %s", bound, (median(values) >= bound) ? "met" : "MISSED");
    return text;
}

} // namespace bench

#endif
