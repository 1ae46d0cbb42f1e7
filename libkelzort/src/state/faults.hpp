// Injected failures: every simulated operation asks here first whether it should fail.
#ifndef KELZORT_SIM_FAULTS_HPP
#define KELZORT_SIM_FAULTS_HPP

#include "state/device_description.hpp"

#include <string>
#include <vector>

namespace kelzort {
namespace sim {

// The status the operation must fail with, or KELZO_SUCCESS. A rule with "after" N lets the first N matching
// calls of this process through and fails every later one; a rule with an argument matches only that argument.
kelzo_status check_fault(const DeviceDescription &device, const std::string &operation,
                         const std::string &argument = "");
// For set-wide operations ("scan", "scan_pcie"); `scope` keeps their call counts apart from any device's.
kelzo_status check_fault(const std::vector<FaultRule> &rules, const std::string &scope, const std::string &operation,
                         const std::string &argument = "");

// Forgets how often each rule was passed (tests that reuse a device set).
void reset_fault_counters();

} // namespace sim
} // namespace kelzort

#endif
