/*
 * Loads the set of simulated devices from the JSON file named by the environment variable, or
 * builds a one-device default when the variable is unset or empty. load_device_set reads the
 * variable, load_device_set_file reads the file with a size limit, and parse_device_set checks the
 * top-level layout, delegating each entry to parse_device_entry and rejecting duplicate ids. Every
 * failure is printed to stderr and returned as a status rather than thrown. DeviceSet::find
 * resolves a caller's id against the loaded devices, matching PCIe addresses by their fields
 * instead of their text.
 */
#include "state/device_set.hpp"

#include "state/device_entry_parser.hpp"
#include "support/regular_file.hpp"

#include <arpa/inet.h>
#include <net/if.h>

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <set>

namespace kelzort {
namespace sim {
namespace {

using nlohmann::json;

// Every message is prefixed with the variable's name so a user can tell which setting the error
// comes from.
void report(const std::string &message) { std::cerr << DEVICES_ENV << ": " << message << std::endl; }

// nlohmann reports a byte offset; people look for lines.
std::string line_and_column(const std::string &text, size_t byte)
{
    size_t line = 1, column = 1;
    for (size_t i = 0; (i + 1 < byte) && (i < text.size()); ++i) {
        if ('\n' == text[i]) {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The built-in set holds one device with DEFAULT_DEVICE_ID and otherwise the defaults of
// DeviceDescription. Its source stays empty and it has no set-wide faults.
DeviceSet default_set()
{
    DeviceSet set;
    set.devices.emplace_back();
    set.devices.back().id = DEFAULT_DEVICE_ID;
    return set;
}

} // namespace

bool is_ipv4_address(const std::string &text)
{
    in_addr address{};
    return 1 == inet_pton(AF_INET, text.c_str(), &address);
}

bool is_interface_name(const std::string &text)
{
    // The length must leave room for the terminating byte within IF_NAMESIZE.
    if (text.empty() || (text.size() >= IF_NAMESIZE)) {
        return false;
    }
    for (const unsigned char c : text) {
        if (!std::isalnum(c) && (c != '_') && (c != '-') && (c != '.') && (c != ':') && (c != '@')) {
            return false;
        }
    }
    return true;
}

const DeviceDescription *DeviceSet::find_pcie(const kelzo_pcie_device_info_t &info) const
{
    // Each stored id is parsed again on every lookup, and the first match in file order wins. A
    // caller's KELZO_PCIE_ANY_DOMAIN matches a device in any domain; otherwise the domains must be
    // equal too.
    for (const auto &device : devices) {
        if (Device::PCIE != device.type) {
            continue;
        }
        const auto known = Device::parse_pcie_device_info(device.id);
        if (known && (known->bus == info.bus) && (known->device == info.device) && (known->func == info.func) &&
            ((KELZO_PCIE_ANY_DOMAIN == info.domain) || (known->domain == info.domain))) {
            return &device;
        }
    }
    return nullptr;
}

const DeviceDescription *DeviceSet::find(const std::string &device_id) const
{
    // Anything that parses as a PCIe address is looked up only by its fields, never as text, so a
    // short and a full spelling of the same address find the same device.
    const auto pcie = Device::parse_pcie_device_info(device_id);
    if (pcie) {
        return find_pcie(*pcie);
    }
    for (const auto &device : devices) {
        if (device.id == device_id) {
            return &device;
        }
    }
    return nullptr;
}

Expected<DeviceSet> parse_device_set(const std::string &text, const std::string &source)
{
    json document;
    try {
        // A syntax error gives the byte offset used to report a line and column.
        document = json::parse(text);
    } catch (const json::parse_error &e) {
        report("invalid JSON at " + line_and_column(text, e.byte) + " of '" + source + "'");
        return KELZO_INVALID_ARGUMENT;
    } catch (const json::exception &e) {
        // A number beyond what a double holds (1e400) is well-formed JSON the library still refuses.
        report("invalid JSON in '" + source + "': " + e.what());
        return KELZO_INVALID_ARGUMENT;
    }

    // The layout is checked before the entries: the document must be an object, its only keys may
    // be "devices" and "faults", and "devices" must be a list. The set-wide "faults" are parsed
    // before any device.
    DeviceSet set;
    set.source = source;
    try {
        if (!document.is_object()) {
            throw BadEntry("", "expected an object with a \"devices\" list");
        }
        for (const auto &item : document.items()) {
            if ((item.key() != "devices") && (item.key() != "faults")) {
                throw BadEntry(item.key(), "unknown key");
            }
        }
        if (!document.contains("devices") || !document.at("devices").is_array()) {
            throw BadEntry("devices", "expected a list");
        }
        if (document.contains("faults")) {
            set.faults = parse_fault_list(document.at("faults"), "faults");
        }
        const auto &entries = document.at("devices");
        // Ids are compared after parse_device_entry has normalized them, so two spellings of one
        // PCIe address count as a duplicate. The second occurrence is the one reported.
        std::set<std::string> ids;
        for (size_t i = 0; i < entries.size(); ++i) {
            const auto where = "devices[" + std::to_string(i) + "]";
            set.devices.push_back(parse_device_entry(entries[i], where));
            if (!ids.insert(set.devices.back().id).second) {
                throw BadEntry(where + ".id", "'" + set.devices.back().id + "' appears twice");
            }
        }
    } catch (const BadEntry &e) {
        report("bad device set '" + source + "': " + e.what());
        return KELZO_INVALID_ARGUMENT;
    } catch (const json::exception &e) {
        report("bad device set '" + source + "': " + e.what());
        return KELZO_INVALID_ARGUMENT;
    }
    return set;
}

Expected<DeviceSet> load_device_set_file(const std::string &path)
{
    std::string text;
    // Reading fails for anything other than a regular file no larger than
    // MAX_DEVICE_SET_FILE_SIZE. That failure returns KELZO_OPEN_FILE_FAILURE, while bad content
    // returns KELZO_INVALID_ARGUMENT.
    const auto read = support::read_regular_file(path, MAX_DEVICE_SET_FILE_SIZE, text);
    if (!read.ok()) {
        report(read.describe(path));
        return KELZO_OPEN_FILE_FAILURE;
    }
    return parse_device_set(text, path);
}

Expected<DeviceSet> load_device_set()
{
    const char *path = std::getenv(DEVICES_ENV);
    // An empty value counts as unset and gives the built-in set, instead of failing to open a file
    // named "".
    if ((nullptr == path) || ('\0' == path[0])) {
        return default_set();
    }
    return load_device_set_file(path);
}

} // namespace sim
} // namespace kelzort
