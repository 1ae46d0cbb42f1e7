// Turns the JSON of one device-set entry into a DeviceDescription.
#ifndef KELZORT_SIM_DEVICE_ENTRY_PARSER_HPP
#define KELZORT_SIM_DEVICE_ENTRY_PARSER_HPP

#include "state/device_description.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace kelzort {
namespace sim {

// A value that does not fit the format; `where` locates it, e.g. "devices[1].faults[0].status".
class BadEntry : public std::runtime_error {
public:
    BadEntry(const std::string &where, const std::string &what)
        : std::runtime_error(where.empty() ? what : where + ": " + what)
    {}
};

// All of these throw BadEntry.
DeviceDescription parse_device_entry(const nlohmann::json &entry, const std::string &where);
std::vector<FaultRule> parse_fault_list(const nlohmann::json &list, const std::string &where);

} // namespace sim
} // namespace kelzort

#endif
