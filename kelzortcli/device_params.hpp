// Which devices a command names, and opening them.
#ifndef KELZORTCLI_DEVICE_PARAMS_HPP
#define KELZORTCLI_DEVICE_PARAMS_HPP

#include "kelzort/device.hpp"
#include "kelzort/expected.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The device id that stands for every device a scan finds.
constexpr const char *ALL_DEVICES = "*";

struct CliDeviceParams {
    // Empty, or the single entry "*", means every device that a scan finds.
    std::vector<std::string> device_ids;
};

struct CliVDeviceParams {
    std::vector<std::string> device_ids;
    uint32_t device_count = 1;
    std::string group_id;
    bool multi_process_service = false;
};

bool contains(const std::vector<std::string> &container, const std::string &value);

kelzort::Expected<std::vector<std::string>> get_device_ids(const std::vector<std::string> &device_ids);
kelzort::Expected<std::vector<std::unique_ptr<kelzort::Device>>> create_devices(
    const std::vector<std::string> &device_ids);

#endif
