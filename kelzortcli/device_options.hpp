// Device and virtual-device selection options and their checks.
#ifndef KELZORTCLI_DEVICE_OPTIONS_HPP
#define KELZORTCLI_DEVICE_OPTIONS_HPP

#include "device_params.hpp"

#include <CLI/CLI.hpp>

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

// The parsed values are written into the given fields, which must outlive the parse.
void add_device_options(CLI::App *app, std::vector<std::string> &device_ids, bool allow_all);
void add_vdevice_options(CLI::App *app, CliVDeviceParams &params);

// Accepts a PCIe bus/device/function address, and "*" when allow_all is set.
CLI::Validator bdf_validator(bool allow_all);

#endif
