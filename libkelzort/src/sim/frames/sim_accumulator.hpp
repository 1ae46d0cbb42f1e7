// The runtime's accumulators: the shared implementation, made through shared pointers as the records hand them out.
#ifndef KELZORT_SIM_ACCUMULATOR_HPP
#define KELZORT_SIM_ACCUMULATOR_HPP

#include "kelzort/full_accumulator.hpp"

#include <memory>
#include <string>

namespace kelzort {
namespace sim {

class RunningAccumulator final : public FullAccumulator<double> {
public:
    using FullAccumulator<double>::FullAccumulator;
    static std::shared_ptr<RunningAccumulator> create(const std::string &data_name)
    {
        return std::make_shared<RunningAccumulator>(data_name);
    }
};

} // namespace sim
} // namespace kelzort

#endif
