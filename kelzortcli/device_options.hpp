// Device and virtual-device selection options, their checks, and opening the selected devices.
#ifndef KELZORTCLI_DEVICE_OPTIONS_HPP
#define KELZORTCLI_DEVICE_OPTIONS_HPP

#include "kelzort/device.hpp"
#include "kelzort/expected.hpp"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Exit code of the program's own refusals of a command line.
constexpr int KELZORTCLI_OPTION_CHECK_EXIT_CODE = 111;

// A refusal of the command line by one of the program's own cross-option checks.
class OptionCheckError : public CLI::ParseError {
public:
    explicit OptionCheckError(std::string msg)
        : CLI::ParseError("OptionCheckError", std::move(msg), KELZORTCLI_OPTION_CHECK_EXIT_CODE)
    {}
};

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

// The parsed values are written into the given fields, which must outlive the parse.
void add_device_options(CLI::App *app, std::vector<std::string> &device_ids, bool allow_all);
void add_vdevice_options(CLI::App *app, CliVDeviceParams &params);

// Accepts a PCIe bus/device/function address, and "*" when allow_all is set.
CLI::Validator bdf_validator(bool allow_all);

bool contains(const std::vector<std::string> &container, const std::string &value);

kelzort::Expected<std::vector<std::string>> get_device_ids(const std::vector<std::string> &device_ids);
kelzort::Expected<std::vector<std::unique_ptr<kelzort::Device>>> create_devices(const std::vector<std::string> &device_ids);

#endif
