// The set of simulated devices: the file named by KELZORT_SIM_DEVICES, or one PCIe device when unset.
#ifndef KELZORT_SIM_DEVICE_SET_HPP
#define KELZORT_SIM_DEVICE_SET_HPP

#include "kelzort/expected.hpp"
#include "state/device_description.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kelzort {
namespace sim {

constexpr const char *DEVICES_ENV = "KELZORT_SIM_DEVICES";
constexpr const char *DEFAULT_DEVICE_ID = "0000:01:00.0";
// Room for many devices with their firmware logs of up to 1 MiB each.
constexpr uint64_t MAX_DEVICE_SET_FILE_SIZE = 64ULL * 1024 * 1024;

struct DeviceSet {
    std::string source;                     // the file it came from; empty for the built-in set
    std::vector<FaultRule> faults;          // set-wide operations: "scan", "scan_pcie"
    std::vector<DeviceDescription> devices; // file order

    // By the id a caller gives: a PCIe address in the full or short form, an IPv4 address, or the exact id.
    const DeviceDescription *find(const std::string &device_id) const;
    const DeviceDescription *find_pcie(const kelzo_pcie_device_info_t &info) const;
};

// Reads the set afresh each call so that a changed variable or file takes effect at once. Failures are
// reported on stderr with the file's name: 13 when it cannot be read (not a regular file, larger than
// MAX_DEVICE_SET_FILE_SIZE), 2 when its content is not a device set.
Expected<DeviceSet> load_device_set();
Expected<DeviceSet> load_device_set_file(const std::string &path);
// `source` only names the text in messages.
Expected<DeviceSet> parse_device_set(const std::string &text, const std::string &source);

bool is_ipv4_address(const std::string &text);
// A network interface name of 1 to 15 letters, digits and "_-.:@": nothing a shell or a path could read
// as more than a name.
bool is_interface_name(const std::string &text);

} // namespace sim
} // namespace kelzort

#endif
