// Temporary: the one default device until the device set lands.
#include "kelzort/device.hpp"

#include <cstdio>

namespace kelzort {
namespace sim {
namespace {
// scan, create and get_device_type accept only this exact text, so the short form "01:00.0" is not
// found.
const char *DEFAULT_ID = "0000:01:00.0";

class StubDevice final : public Device {
public:
    const char *get_device_id() const override { return DEFAULT_ID; }
    Expected<Type> get_type() const override { return PCIE; }
};
} // namespace
} // namespace sim

Expected<std::vector<std::string>> Device::scan() { return std::vector<std::string>{sim::DEFAULT_ID}; }

Expected<std::vector<kelzo_pcie_device_info_t>> Device::scan_pcie()
{
    return std::vector<kelzo_pcie_device_info_t>{kelzo_pcie_device_info_t{0, 1, 0, 0}};
}

Expected<kelzo_pcie_device_info_t> Device::parse_pcie_device_info(const std::string &text)
{
    kelzo_pcie_device_info_t info{};
    char rest = 0;
    // The trailing %c is converted only when text follows the function digit, which makes the
    // count 5. So "0000:01:00.0" gives 4 and is accepted, while "0000:01:00.0x" is refused.
    if (4 == std::sscanf(text.c_str(), "%4x:%2x:%2x.%1x%c", &info.domain, &info.bus, &info.device, &info.func, &rest)) {
        return info;
    }
    // Falls back to the short form with an any-domain marker, using the same trailing-character
    // check.
    info.domain = KELZO_PCIE_ANY_DOMAIN;
    if (3 == std::sscanf(text.c_str(), "%2x:%2x.%1x%c", &info.bus, &info.device, &info.func, &rest)) {
        return info;
    }
    return KELZO_INVALID_ARGUMENT;
}

Expected<std::string> Device::pcie_device_info_to_string(const kelzo_pcie_device_info_t &i)
{
    char text[32];
    // Always prints the four-digit domain form, so domain 0, bus 1, device 0, function 0 gives the
    // default id.
    std::snprintf(text, sizeof(text), "%04x:%02x:%02x.%x", i.domain, i.bus, i.device, i.func);
    return std::string(text);
}

Expected<std::unique_ptr<Device>> Device::create(const std::string &device_id)
{
    if (device_id != sim::DEFAULT_ID) {
        return KELZO_NOT_FOUND;
    }
    return std::unique_ptr<Device>(new sim::StubDevice());
}

Expected<std::unique_ptr<Device>> Device::create_pcie(const kelzo_pcie_device_info_t &info)
{
    auto id = pcie_device_info_to_string(info);
    if (!id) {
        return id.status();
    }
    // Goes through create, so only a struct that formats to the default id opens a device.
    return create(*id);
}

Expected<Device::Type> Device::get_device_type(const std::string &device_id)
{
    if (device_id != sim::DEFAULT_ID) {
        return KELZO_NOT_FOUND;
    }
    return PCIE;
}

} // namespace kelzort
