// The static side of Device: discovery and opening, over the simulated device set.
#include "kelzort/device.hpp"

#include "sim/control/sim_device.hpp"
#include "state/device_set.hpp"
#include "state/faults.hpp"
#include "state/journal.hpp"

#include <cstdio>
#include <iostream>

namespace kelzort {
namespace {

// Parses exactly `width` hex digits at `pos`.
bool parse_hex(const std::string &text, size_t pos, size_t width, uint32_t &value)
{
    // Refuses a field that would run past the end of the text.
    if (pos + width > text.size()) {
        return false;
    }
    value = 0;
    for (size_t i = pos; i < pos + width; ++i) {
        const char c = text[i];
        uint32_t digit = 0;
        if ((c >= '0') && (c <= '9')) {
            digit = static_cast<uint32_t>(c - '0');
        } else if ((c >= 'a') && (c <= 'f')) {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else if ((c >= 'A') && (c <= 'F')) {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return false;
        }
        // Each digit shifts the value left by four bits. For example, "1f" gives 1, then (1 << 4)
        // | 15 = 31.
        value = (value << 4) | digit;
    }
    return true;
}

// A device opened by a caller, or the status it failed with.
Expected<std::unique_ptr<Device>> open_device(const sim::DeviceSet &set, const std::string &device_id,
                                              const sim::DeviceDescription *device, const std::string &operation)
{
    // When the set has a source, the error message names the source that was searched.
    if (nullptr == device) {
        std::cerr << "kelzort: no device '" << device_id << "'"
                  << (set.source.empty() ? std::string() : " in '" + set.source + "'") << std::endl;
        return KELZO_NOT_FOUND;
    }
    // A fault configured for this device and operation fails the open before any device object
    // exists.
    auto status = sim::check_fault(*device, operation, device_id);
    if (KELZO_SUCCESS != status) {
        return status;
    }
    std::unique_ptr<sim::SimDevice> opened(new sim::SimDevice(*device));
    // If the boot log cannot be written, the opened device is freed by the unique_ptr and only the
    // status is returned.
    status = opened->write_boot_log();
    if (KELZO_SUCCESS != status) {
        return status;
    }
    return std::unique_ptr<Device>(std::move(opened));
}

} // namespace

Expected<std::vector<std::string>> Device::scan()
{
    auto set = sim::load_device_set();
    kelzo_status status = set.status();
    std::vector<std::string> ids;
    if (set) {
        // The fault status replaces the load status, but the ids are still collected; a failing
        // status then discards them below.
        status = sim::check_fault(set->faults, "set", "scan");
        // Ethernet boards answer only an Ethernet search (scan_eth); they are opened by their address.
        for (const auto &device : set->devices) {
            if (ETH != device.type) {
                ids.push_back(device.id);
            }
        }
    }
    // Every call is journaled, failures included, before the status is returned.
    sim::journal("", "scan", nlohmann::ordered_json::object(), status);
    if (KELZO_SUCCESS != status) {
        return status;
    }
    return ids;
}

Expected<std::vector<kelzo_pcie_device_info_t>> Device::scan_pcie()
{
    auto set = sim::load_device_set();
    kelzo_status status = set.status();
    std::vector<kelzo_pcie_device_info_t> infos;
    if (set) {
        status = sim::check_fault(set->faults, "set", "scan_pcie");
        for (const auto &device : set->devices) {
            if (PCIE == device.type) {
                // Each PCIe device id is read back as address text into the info struct.
                infos.push_back(parse_pcie_device_info(device.id).value());
            }
        }
    }
    sim::journal("", "scan_pcie", nlohmann::ordered_json::object(), status);
    if (KELZO_SUCCESS != status) {
        return status;
    }
    return infos;
}

Expected<kelzo_pcie_device_info_t> Device::parse_pcie_device_info(const std::string &text)
{
    // "dddd:bb:dd.f" or "bb:dd.f"; anything else, including trailing text, is refused.
    kelzo_pcie_device_info_t info{};
    size_t pos = 0;
    // Length alone picks the form. For example, "0000:01:00.0" has 12 characters, so the domain is
    // parsed and pos becomes 5. "01:1f.7" has 7 characters, so the domain becomes
    // KELZO_PCIE_ANY_DOMAIN and pos stays 0.
    if (12 == text.size()) {
        if (!parse_hex(text, 0, 4, info.domain) || (':' != text[4])) {
            return KELZO_INVALID_ARGUMENT;
        }
        pos = 5;
    } else if (7 == text.size()) {
        info.domain = KELZO_PCIE_ANY_DOMAIN;
    } else {
        return KELZO_INVALID_ARGUMENT;
    }
    // Relative to pos, the bus is at 0–1, ':' at 2, the device at 3–4, '.' at 5 and the function
    // at 6. With pos 5 the function is the last character, at index 11.
    if (!parse_hex(text, pos, 2, info.bus) || (':' != text[pos + 2]) || !parse_hex(text, pos + 3, 2, info.device) ||
        ('.' != text[pos + 5]) || !parse_hex(text, pos + 6, 1, info.func)) {
        return KELZO_INVALID_ARGUMENT;
    }
    // A PCIe bus has 32 device slots of 8 functions each.
    if ((info.device > 0x1f) || (info.func > 7)) {
        return KELZO_INVALID_ARGUMENT;
    }
    return info;
}

Expected<std::string> Device::pcie_device_info_to_string(const kelzo_pcie_device_info_t &info)
{
    // Checks the same ranges the parser enforces. A domain wider than 16 bits is refused unless it
    // is KELZO_PCIE_ANY_DOMAIN.
    if ((info.bus > 0xff) || (info.device > 0x1f) || (info.func > 7) ||
        ((info.domain > 0xffff) && (KELZO_PCIE_ANY_DOMAIN != info.domain))) {
        return KELZO_INVALID_ARGUMENT;
    }
    // The longest output, "ffff:ff:1f.7", is 12 characters plus the terminator, so it fits in 16
    // bytes.
    char text[16];
    // An any-domain struct prints in the short form, so parsing it gives the same struct back.
    if (KELZO_PCIE_ANY_DOMAIN == info.domain) {
        std::snprintf(text, sizeof(text), "%02x:%02x.%x", info.bus, info.device, info.func);
    } else {
        std::snprintf(text, sizeof(text), "%04x:%02x:%02x.%x", info.domain, info.bus, info.device, info.func);
    }
    return std::string(text);
}

Expected<std::unique_ptr<Device>> Device::create(const std::string &device_id)
{
    auto set = sim::load_device_set();
    // A failed load is still journaled with the requested id.
    if (!set) {
        sim::journal("", "create", {{"device_id", device_id}}, set.status());
        return set.status();
    }
    const auto *device = set->find(device_id);
    auto result = open_device(*set, device_id, device, "create");
    // The journal entry is keyed by the matched device's id, or empty when nothing matched, and
    // records the status of the whole open.
    sim::journal((nullptr != device) ? device->id : "", "create", {{"device_id", device_id}}, result.status());
    return result;
}

Expected<std::unique_ptr<Device>> Device::create_pcie(const kelzo_pcie_device_info_t &device_info)
{
    // The struct is formatted before the set is loaded, so an out-of-range struct is refused
    // without touching it.
    auto text = pcie_device_info_to_string(device_info);
    if (!text) {
        sim::journal("", "create_pcie", nlohmann::ordered_json::object(), text.status());
        return text.status();
    }
    auto set = sim::load_device_set();
    if (!set) {
        sim::journal("", "create_pcie", {{"device_info", *text}}, set.status());
        return set.status();
    }
    // The lookup uses the struct; the text serves only for messages and the journal.
    const auto *device = set->find_pcie(device_info);
    auto result = open_device(*set, *text, device, "create_pcie");
    sim::journal((nullptr != device) ? device->id : "", "create_pcie", {{"device_info", *text}}, result.status());
    return result;
}

Expected<std::unique_ptr<Device>> Device::create_eth(const std::string &device_address, uint16_t port,
                                                     uint32_t timeout_milliseconds, uint8_t max_number_of_attempts)
{
    // All four parameters are recorded so that the journal entry for every outcome carries them.
    const nlohmann::ordered_json args = {{"device_address", device_address},
                                         {"port", port},
                                         {"timeout_milliseconds", timeout_milliseconds},
                                         {"max_number_of_attempts", max_number_of_attempts}};
    // Text that is not an IPv4 address is refused before the set is loaded.
    if (!sim::is_ipv4_address(device_address)) {
        sim::journal("", "create_eth", args, KELZO_INVALID_ARGUMENT);
        return KELZO_INVALID_ARGUMENT;
    }
    auto set = sim::load_device_set();
    if (!set) {
        sim::journal("", "create_eth", args, set.status());
        return set.status();
    }
    const auto *device = set->find(device_address);
    if ((nullptr != device) && (ETH != device->type)) {
        device = nullptr; // an integrated device may carry an address as its name
    }
    auto result = open_device(*set, device_address, device, "create_eth");
    sim::journal((nullptr != device) ? device->id : "", "create_eth", args, result.status());
    return result;
}

Expected<Device::Type> Device::get_device_type(const std::string &device_id)
{
    auto set = sim::load_device_set();
    kelzo_status status = set.status();
    const sim::DeviceDescription *device = nullptr;
    if (set) {
        device = set->find(device_id);
        // A missing device gives KELZO_NOT_FOUND; a found one still goes through its fault check.
        status = (nullptr == device) ? KELZO_NOT_FOUND : sim::check_fault(*device, "get_device_type", device_id);
    }
    sim::journal((nullptr != device) ? device->id : "", "get_device_type", {{"device_id", device_id}}, status);
    if (KELZO_SUCCESS != status) {
        return status;
    }
    // device is non-null here, because a success status is only possible when the lookup found it.
    return device->type;
}

} // namespace kelzort
