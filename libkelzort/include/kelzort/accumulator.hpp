// Running statistics: the interface through which the runtime hands out its measurements.
#ifndef KELZORT_ACCUMULATOR_HPP
#define KELZORT_ACCUMULATOR_HPP

#include "kelzort/expected.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kelzort {

// A snapshot of an accumulator; a member without a value carries status 1 (KELZO_UNINITIALIZED).
class AccumulatorResults final {
public:
    // Each statistic is held as its own Expected, so one member can carry a value while another
    // carries an error status.
    AccumulatorResults(const Expected<size_t> &count, const Expected<double> &min, const Expected<double> &max,
                       const Expected<double> &mean, const Expected<double> &var, const Expected<double> &sd,
                       const Expected<double> &mean_sd)
        : m_count(count), m_min(min), m_max(max), m_mean(mean), m_var(var), m_sd(sd), m_mean_sd(mean_sd)
    {}

    const Expected<size_t> &count() const { return m_count; }
    const Expected<double> &min() const { return m_min; }
    const Expected<double> &max() const { return m_max; }
    const Expected<double> &mean() const { return m_mean; }
    const Expected<double> &var() const { return m_var; }
    const Expected<double> &sd() const { return m_sd; }
    const Expected<double> &mean_sd() const { return m_mean_sd; }

private:
    Expected<size_t> m_count;
    Expected<double> m_min;
    Expected<double> m_max;
    Expected<double> m_mean;
    Expected<double> m_var;
    Expected<double> m_sd;
    Expected<double> m_mean_sd;
};

// Abstract collector of running statistics over values of type T. Copying is deleted, so instances
// are shared by pointer, as AccumulatorPtr does for doubles.
template <typename T>
class Accumulator {
public:
    // The name is only stored, not checked, so an empty name is accepted.
    explicit Accumulator(const std::string &data_name) : m_data_name(data_name) {}
    virtual ~Accumulator() = default;
    Accumulator(const Accumulator &) = delete;
    Accumulator &operator=(const Accumulator &) = delete;

    // Adds a value that stands for `samples_count` samples.
    virtual void add(T data, uint32_t samples_count = 1) = 0;
    // Both snapshot calls bundle the seven statistics below into one AccumulatorResults. All
    // getters are non-const, so an implementation may touch its internal state while reading.
    virtual AccumulatorResults get_and_clear() = 0;
    virtual AccumulatorResults get() = 0;
    virtual Expected<size_t> count() = 0;
    virtual Expected<double> min() = 0;
    virtual Expected<double> max() = 0;
    virtual Expected<double> mean() = 0;
    virtual Expected<double> var() = 0;
    virtual Expected<double> sd() = 0;
    virtual Expected<double> mean_sd() = 0;

    // Returns a copy of the name given at construction.
    std::string data_name() const { return m_data_name; }

protected:
    // Set once by the constructor; derived classes can read it directly.
    std::string m_data_name;
};

using AccumulatorPtr = std::shared_ptr<Accumulator<double>>;

} // namespace kelzort

#endif
