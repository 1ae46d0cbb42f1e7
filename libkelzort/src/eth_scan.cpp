// Ethernet scans over the simulated device set. An Ethernet device answers through the host interface that its
// entry names (by name, by IPv4 address or both), or through any when it names none. An interface has the
// addresses the host gives it and those the device set pairs with its name. An interface is known when the host
// has it or the device set names it: any other name, whatever it holds, is simply not found. Names and
// addresses are only compared and looked up, never handed to anything that could run them.
#include "kelzort/device.hpp"
#include "kelzort/types.h"

#include "state/device_set.hpp"
#include "state/faults.hpp"
#include "state/journal.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace kelzort {
namespace sim {
namespace {

enum class ScanBy { ANY, INTERFACE_NAME, HOST_ADDRESS };

// A host interface and one IPv4 address of it.
struct Link {
    std::string name;
    std::string address;
};

// The host's interfaces with their IPv4 addresses, and those the device set declares (a board naming both).
std::vector<Link> known_links(const DeviceSet &set)
{
    std::vector<Link> links;
    ifaddrs *list = nullptr;
    if (0 == ::getifaddrs(&list)) {
        for (const ifaddrs *item = list; nullptr != item; item = item->ifa_next) {
            if ((nullptr != item->ifa_name) && (nullptr != item->ifa_addr) && (AF_INET == item->ifa_addr->sa_family)) {
                char text[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(item->ifa_addr)->sin_addr, text,
                          sizeof(text));
                links.push_back({item->ifa_name, text});
            }
        }
        ::freeifaddrs(list);
    }
    for (const auto &device : set.devices) {
        if ((Device::ETH == device.type) && device.interface_name && device.host_address) {
            links.push_back({*device.interface_name, *device.host_address});
        }
    }
    return links;
}

bool linked(const std::vector<Link> &links, const std::string &name, const std::string &address)
{
    for (const auto &link : links) {
        if ((link.name == name) && (link.address == address)) {
            return true;
        }
    }
    return false;
}

// The device's own setting for the key scanned by (unset: it does not restrict the scan by that key).
const std::optional<std::string> &setting(const DeviceDescription &device, ScanBy by)
{
    return (ScanBy::HOST_ADDRESS == by) ? device.host_address : device.interface_name;
}

bool interface_known(const DeviceSet &set, const std::vector<Link> &links, ScanBy by, const std::string &key)
{
    for (const auto &device : set.devices) {
        if ((Device::ETH == device.type) && (setting(device, by) == key)) {
            return true;
        }
    }
    if (ScanBy::INTERFACE_NAME == by) {
        return 0 != if_nametoindex(key.c_str()); // also an interface without an IPv4 address
    }
    for (const auto &link : links) {
        if (link.address == key) {
            return true;
        }
    }
    return false;
}

// Whether a board answers a scan through the interface given by `key`: one that names the interface or its
// host address answers only through that interface; one that names neither answers through any.
bool answers(const DeviceDescription &device, const std::vector<Link> &links, ScanBy by, const std::string &key)
{
    if (ScanBy::ANY == by) {
        return true;
    }
    const bool by_name = (ScanBy::INTERFACE_NAME == by);
    const auto &same_kind = by_name ? device.interface_name : device.host_address;
    const auto &other_kind = by_name ? device.host_address : device.interface_name;
    if (same_kind) {
        return *same_kind == key;
    }
    if (other_kind) {
        return by_name ? linked(links, key, *other_kind) : linked(links, *other_kind, key);
    }
    return true;
}

sockaddr_in ipv4_address(const std::string &text)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, text.c_str(), &address.sin_addr);
    return address;
}

Expected<std::vector<kelzo_eth_device_info_t>> find_boards(ScanBy by, const std::string &key)
{
    auto set = load_device_set();
    if (!set) {
        return set.status();
    }
    const auto operation = (ScanBy::HOST_ADDRESS == by) ? "scan_eth_by_host_address" : "scan_eth";
    const auto status = check_fault(set->faults, "set", operation, key);
    if (KELZO_SUCCESS != status) {
        return status;
    }
    if ((ScanBy::HOST_ADDRESS == by) && !is_ipv4_address(key)) {
        return KELZO_INVALID_ARGUMENT;
    }
    const auto links = (ScanBy::ANY == by) ? std::vector<Link>() : known_links(*set);
    if ((ScanBy::ANY != by) && !interface_known(*set, links, by, key)) {
        return KELZO_NOT_FOUND;
    }
    std::vector<kelzo_eth_device_info_t> boards;
    for (const auto &device : set->devices) {
        if ((Device::ETH != device.type) || !answers(device, links, by, key)) {
            continue;
        }
        kelzo_eth_device_info_t info;
        std::memset(&info, 0, sizeof(info));
        if (device.host_address || (ScanBy::HOST_ADDRESS == by)) {
            info.host_address = ipv4_address(device.host_address.value_or(key));
        }
        info.device_address = ipv4_address(device.id);
        boards.push_back(info);
    }
    return boards;
}

Expected<std::vector<kelzo_eth_device_info_t>> scan(ScanBy by, const std::string &key, uint64_t timeout_ms)
{
    auto boards = find_boards(by, key);
    const bool by_address = (ScanBy::HOST_ADDRESS == by);
    nlohmann::ordered_json args;
    args[by_address ? "host_address" : "interface_name"] =
        (ScanBy::ANY == by) ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(key);
    args["timeout_ms"] = timeout_ms;
    journal("", by_address ? "scan_eth_by_host_address" : "scan_eth", args, boards.status());
    return boards;
}

} // namespace
} // namespace sim

Expected<std::vector<kelzo_eth_device_info_t>> Device::scan_eth(const std::string &interface_name,
                                                                std::chrono::milliseconds timeout)
{
    return sim::scan(sim::ScanBy::INTERFACE_NAME, interface_name, static_cast<uint64_t>(timeout.count()));
}

Expected<std::vector<kelzo_eth_device_info_t>> Device::scan_eth_by_host_address(const std::string &host_address,
                                                                                std::chrono::milliseconds timeout)
{
    return sim::scan(sim::ScanBy::HOST_ADDRESS, host_address, static_cast<uint64_t>(timeout.count()));
}

} // namespace kelzort

extern "C" kelzo_status kelzo_scan_ethernet_devices(const char *interface_name, kelzo_eth_device_info_t *infos,
                                                    size_t capacity, size_t *count, uint32_t timeout_ms)
{
    if ((nullptr == count) || ((nullptr == infos) && (0 != capacity))) {
        return KELZO_INVALID_ARGUMENT;
    }
    *count = 0;
    const auto by = (nullptr == interface_name) ? kelzort::sim::ScanBy::ANY : kelzort::sim::ScanBy::INTERFACE_NAME;
    auto boards = kelzort::sim::scan(by, (nullptr == interface_name) ? "" : interface_name, timeout_ms);
    if (!boards) {
        return boards.status();
    }
    for (const auto &board : *boards) {
        if (*count >= capacity) {
            break;
        }
        infos[(*count)++] = board;
    }
    return KELZO_SUCCESS;
}
