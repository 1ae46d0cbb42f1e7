// Count, extremes, mean and variance of weighted samples, in constant space: the one implementation of the
// accumulator interface, used by the runtime for its own statistics and by the programs for theirs.
#ifndef KELZORT_FULL_ACCUMULATOR_HPP
#define KELZORT_FULL_ACCUMULATOR_HPP

#include "kelzort/accumulator.hpp"

#include <cmath>
#include <limits>
#include <mutex>

namespace kelzort {

template <typename T>
class FullAccumulator : public Accumulator<T> {
public:
    explicit FullAccumulator(const std::string &data_name) : Accumulator<T>(data_name) { clear(); }

    // A point with sample count w weighs as w points of the same value. A count of 0 stands for no
    // sample at all and is skipped (it would otherwise divide zero by zero on an empty accumulator).
    void add(T data, uint32_t samples_count = 1) override
    {
        if (0 == samples_count) {
            return;
        }
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        const auto x = static_cast<double>(data);
        const auto w = static_cast<double>(samples_count);
        if (x < m_min) {
            m_min = x;
        }
        if (x > m_max) {
            m_max = x;
        }
        m_count += samples_count;
        const double mean_old = m_mean;
        m_mean = mean_old + (w * (x - mean_old) / static_cast<double>(m_count));
        // Frequency-weighted: each of the w samples adds its own squared deviation.
        m_m2 += w * (x - m_mean) * (x - mean_old);
    }

    AccumulatorResults get_and_clear() override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        auto results = get();
        clear();
        return results;
    }

    AccumulatorResults get() override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return AccumulatorResults(count(), min(), max(), mean(), var(), sd(), mean_sd());
    }

    Expected<size_t> count() override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_count;
    }

    Expected<double> min() override
    {
        return when_count_above(0, [this] { return m_min; });
    }
    Expected<double> max() override
    {
        return when_count_above(0, [this] { return m_max; });
    }
    Expected<double> mean() override
    {
        return when_count_above(0, [this] { return m_mean; });
    }
    Expected<double> var() override
    {
        return when_count_above(1, [this] { return variance(); });
    }
    Expected<double> sd() override
    {
        return when_count_above(1, [this] { return std::sqrt(variance()); });
    }
    Expected<double> mean_sd() override
    {
        return when_count_above(1, [this] { return std::sqrt(variance()) / std::sqrt(static_cast<double>(m_count)); });
    }

    // Back to the state of construction; callers may already hold the (recursive) lock.
    void clear()
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_count = 0;
        m_min = std::numeric_limits<double>::max();
        m_max = std::numeric_limits<double>::lowest();
        m_mean = 0;
        m_m2 = 0;
    }

private:
    template <typename F>
    Expected<double> when_count_above(size_t minimum, F value)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (m_count <= minimum) {
            return KELZO_UNINITIALIZED;
        }
        return value();
    }

    double variance() const { return m_m2 / static_cast<double>(m_count - 1); }

    std::recursive_mutex m_mutex;
    size_t m_count;
    double m_min;
    double m_max;
    double m_mean;
    double m_m2;
};

} // namespace kelzort

#endif
