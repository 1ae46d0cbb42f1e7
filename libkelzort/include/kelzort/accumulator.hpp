// Running statistics of a stream of samples, as the runtime and its clients hand them out.
#ifndef KELZORT_ACCUMULATOR_HPP
#define KELZORT_ACCUMULATOR_HPP

#include "kelzort/expected.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kelzort {

// A snapshot of an accumulator's statistics; a statistic without a value carries status 1.
struct AccumulatorResults {
    Expected<size_t> count;
    Expected<double> min;
    Expected<double> max;
    Expected<double> mean;
    Expected<double> var;
    Expected<double> sd;
    Expected<double> mean_sd;
};

template <typename T>
class Accumulator {
public:
    explicit Accumulator(const std::string &data_name) : m_data_name(data_name) {}
    virtual ~Accumulator() = default;
    Accumulator(const Accumulator &) = delete;
    Accumulator &operator=(const Accumulator &) = delete;

    // One data point that stands for `samples_count` samples of the same value.
    virtual void add(T data, uint32_t samples_count = 1) = 0;
    // The snapshot taken before the accumulator returns to its empty state.
    virtual AccumulatorResults get_and_clear() = 0;
    virtual AccumulatorResults get() = 0;
    virtual Expected<size_t> count() = 0;
    virtual Expected<double> min() = 0;
    virtual Expected<double> max() = 0;
    virtual Expected<double> mean() = 0;
    virtual Expected<double> var() = 0;
    virtual Expected<double> sd() = 0;
    virtual Expected<double> mean_sd() = 0;

    std::string data_name() const { return m_data_name; }

protected:
    std::string m_data_name;
};

using AccumulatorPtr = std::shared_ptr<Accumulator<double>>;

} // namespace kelzort

#endif
