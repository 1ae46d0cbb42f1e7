// How every simulated device operation runs: it asks the faults first, then does its work, then journals the
// call with its arguments and the status it returns.
#ifndef KELZORT_SIM_OPERATION_HPP
#define KELZORT_SIM_OPERATION_HPP

#include "state/device_description.hpp"
#include "state/faults.hpp"
#include "state/journal.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace kelzort {
namespace sim {

inline kelzo_status status_of(kelzo_status status) { return status; }

template <typename T>
kelzo_status status_of(const Expected<T> &result)
{
    return result.status();
}

// `fault_argument` is what a fault entry's "argument" is matched against (empty: the operation has none).
template <typename Run>
auto run_operation(const DeviceDescription &device, const char *operation, const std::string &fault_argument,
                   const nlohmann::ordered_json &args, Run run) -> decltype(run())
{
    auto status = check_fault(device, operation, fault_argument);
    decltype(run()) result = status;
    if (KELZO_SUCCESS == status) {
        result = run();
        status = status_of(result);
    }
    journal(device.id, operation, args, status);
    return result;
}

template <typename Run>
auto journaled(const DeviceDescription &device, const char *operation, const nlohmann::ordered_json &args, Run run)
    -> decltype(run())
{
    return run_operation(device, operation, "", args, run);
}

} // namespace sim
} // namespace kelzort

#endif
