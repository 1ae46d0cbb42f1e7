/*
 * Decides whether a simulated call should fail, by matching the call against a list of fault rules
 * and counting, per rule, how many matching calls the process has seen. The counts live in a
 * mutex-guarded map that outlives any device set. It is keyed by the rule's scope, position and
 * contents, so a set re-read for every operation keeps counting the same rule.
 * reset_fault_counters empties the map.
 */
#include "state/faults.hpp"

#include <map>
#include <mutex>
#include <tuple>

namespace kelzort {
namespace sim {
namespace {

// The set is re-read for every operation, so a rule is known by what it says, not by its address.
using RuleKey = std::tuple<std::string, size_t, std::string, int, uint64_t, std::string, bool>;

// Both statics are function-local, so they are built on first use whatever the order of static
// initialization.
std::mutex &counters_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<RuleKey, uint64_t> &counters()
{
    static std::map<RuleKey, uint64_t> calls;
    return calls;
}

} // namespace

kelzo_status check_fault(const std::vector<FaultRule> &rules, const std::string &scope, const std::string &operation,
                         const std::string &argument)
{
    kelzo_status result = KELZO_SUCCESS;
    std::lock_guard<std::mutex> lock(counters_mutex());
    for (size_t i = 0; i < rules.size(); ++i) {
        const auto &rule = rules[i];
        if ((rule.operation != operation) || (rule.argument && (*rule.argument != argument))) {
            continue;
        }
        // Any change to a rule, or to its position, produces a new key and so a fresh count
        // starting at 0.
        const RuleKey key{scope,
                          i,
                          rule.operation,
                          static_cast<int>(rule.status),
                          rule.after,
                          rule.argument.value_or(""),
                          rule.argument.has_value()};
        auto &calls = counters()[key];
        // The count is taken before it is incremented: with after 2, calls 0 and 1 pass and the
        // third call fails. Every matching rule counts the call, even after an earlier rule has
        // already decided to fail it.
        const bool fails = (calls >= rule.after);
        ++calls;
        // When several rules fail the same call, the first one in list order supplies the status.
        if (fails && (KELZO_SUCCESS == result)) {
            result = rule.status;
        }
    }
    return result;
}

kelzo_status check_fault(const DeviceDescription &device, const std::string &operation, const std::string &argument)
{
    // The scope uses the normalized id, so call counts stay separate for each device and apart
    // from the set-wide "scan" counts.
    return check_fault(device.faults, "device:" + device.id, operation, argument);
}

void reset_fault_counters()
{
    std::lock_guard<std::mutex> lock(counters_mutex());
    counters().clear();
}

} // namespace sim
} // namespace kelzort
