/*
 * Turns the selected device ids into opened devices, scanning when no id or "*" is given.
 */
#include "device_params.hpp"

#include "common/check.hpp"

#include <algorithm>

bool contains(const std::vector<std::string> &container, const std::string &value)
{
    return std::find(container.begin(), container.end(), value) != container.end();
}

kelzort::Expected<std::vector<std::string>> get_device_ids(const std::vector<std::string> &device_ids)
{
    // A "*" entry anywhere means a full scan, and the other ids are ignored.
    if (device_ids.empty() || contains(device_ids, ALL_DEVICES)) {
        return kelzort::Device::scan();
    }
    return device_ids;
}

kelzort::Expected<std::vector<std::unique_ptr<kelzort::Device>>> create_devices(
    const std::vector<std::string> &device_ids)
{
    // Stops at the first id that fails to open; devices already opened are released with the
    // vector.
    TRY(ids, get_device_ids(device_ids));
    std::vector<std::unique_ptr<kelzort::Device>> devices;
    devices.reserve(ids.size());
    for (const auto &id : ids) {
        TRY(device, kelzort::Device::create(id));
        devices.push_back(std::move(device));
    }
    return devices;
}
