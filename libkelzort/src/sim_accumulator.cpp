/*
 * Keeps running statistics with a weighted Welford update, so each add takes constant time. The
 * variance, standard deviation and standard error are derived from the count, mean and m2. get and
 * get_and_clear take m_mutex and then call snapshot and clear, which do not lock; those two may
 * only run with the mutex held. Each single-statistic getter takes a full snapshot.
 */
#include "sim_accumulator.hpp"

#include <cmath>

namespace kelzort {
namespace sim {

void RunningAccumulator::add(double data, uint32_t samples_count)
{
    if (0 == samples_count) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_min = std::min(m_min, data);
    m_max = std::max(m_max, data);
    const double weight = samples_count;
    m_count += samples_count;
    const double delta = data - m_mean;
    // Example: from mean 2 with count 1, add 4 with weight 3. The count becomes 4, delta is 2, and
    // the mean becomes 2 + 3 * 2 / 4 = 3.5. m2 gains 3 * 2 * 0.5 = 3, matching the squared
    // deviations of 2, 4, 4, 4.
    m_mean += weight * delta / static_cast<double>(m_count);
    // Weighted update: a value standing for w samples adds w times its squared-deviation term.
    m_m2 += weight * delta * (data - m_mean);
}

AccumulatorResults RunningAccumulator::snapshot() const
{
    const bool any = m_count > 0;
    const bool several = m_count > 1;
    // This is the sample variance over n − 1. With fewer than two samples it and the statistics
    // derived from it are UNINITIALIZED.
    const double var = several ? (m_m2 / static_cast<double>(m_count - 1)) : 0.0;
    // The clamp keeps a tiny negative from rounding out of sqrt.
    const double sd = std::sqrt(std::max(var, 0.0));
    return AccumulatorResults(
        Expected<size_t>(m_count), any ? Expected<double>(m_min) : Expected<double>(KELZO_UNINITIALIZED),
        any ? Expected<double>(m_max) : Expected<double>(KELZO_UNINITIALIZED),
        any ? Expected<double>(m_mean) : Expected<double>(KELZO_UNINITIALIZED),
        several ? Expected<double>(var) : Expected<double>(KELZO_UNINITIALIZED),
        several ? Expected<double>(sd) : Expected<double>(KELZO_UNINITIALIZED),
        several ? Expected<double>(sd / std::sqrt(static_cast<double>(m_count))) : Expected<double>(KELZO_UNINITIALIZED));
}

void RunningAccumulator::clear()
{
    m_count = 0;
    // Extreme sentinels are restored so that the first add replaces both.
    m_min = std::numeric_limits<double>::max();
    m_max = std::numeric_limits<double>::lowest();
    m_mean = 0.0;
    m_m2 = 0.0;
}

AccumulatorResults RunningAccumulator::get_and_clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto results = snapshot();
    clear();
    return results;
}

AccumulatorResults RunningAccumulator::get()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return snapshot();
}

// Each getter locks on its own, so two successive calls may see different states.
Expected<size_t> RunningAccumulator::count() { return get().count(); }
Expected<double> RunningAccumulator::min() { return get().min(); }
Expected<double> RunningAccumulator::max() { return get().max(); }
Expected<double> RunningAccumulator::mean() { return get().mean(); }
Expected<double> RunningAccumulator::var() { return get().var(); }
Expected<double> RunningAccumulator::sd() { return get().sd(); }
Expected<double> RunningAccumulator::mean_sd() { return get().mean_sd(); }

} // namespace sim
} // namespace kelzort
