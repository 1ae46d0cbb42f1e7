// The runtime's own accumulator: running count, extremes, mean and sum of squared deviations.
#ifndef KELZORT_SIM_ACCUMULATOR_HPP
#define KELZORT_SIM_ACCUMULATOR_HPP

#include "kelzort/accumulator.hpp"

#include <limits>
#include <memory>
#include <mutex>
#include <string>

namespace kelzort {
namespace sim {

class RunningAccumulator final : public Accumulator<double> {
public:
    explicit RunningAccumulator(const std::string &data_name) : Accumulator<double>(data_name) {}
    static std::shared_ptr<RunningAccumulator> create(const std::string &data_name)
    {
        return std::make_shared<RunningAccumulator>(data_name);
    }

    // A value with weight 0 is ignored.
    void add(double data, uint32_t samples_count = 1) override;
    AccumulatorResults get_and_clear() override;
    AccumulatorResults get() override;
    Expected<size_t> count() override;
    Expected<double> min() override;
    Expected<double> max() override;
    Expected<double> mean() override;
    Expected<double> var() override;
    Expected<double> sd() override;
    Expected<double> mean_sd() override;

private:
    AccumulatorResults snapshot() const;
    void clear();

    mutable std::mutex m_mutex;
    size_t m_count = 0;
    double m_min = std::numeric_limits<double>::max();
    double m_max = std::numeric_limits<double>::lowest();
    double m_mean = 0.0;
    double m_m2 = 0.0; // sum of weighted squared deviations from the mean
};

} // namespace sim
} // namespace kelzort

#endif
