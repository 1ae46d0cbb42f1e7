/*
 * Registers the device-selection options on a command and checks them together once parsing ends.
 * The three selection options all write into one id vector, so the group callback refuses more
 * than one of them, and refuses a "*" that is not allowed or is mixed with ids. The virtual-device
 * variant adds count options and takes the count from the ids when ids are given.
 */
#include "device_options.hpp"

#include <algorithm>

namespace {

const char *ALL_DEVICES_NOTE =
    "In order to run on all devices connected to the machine one-by-one, use '*' (instead of device id).";

// The note is appended only where "*" is allowed, so the help text offers it only where the checks
// accept it.
std::string with_all_devices_note(std::string help, bool allow_all)
{
    return allow_all ? help + ALL_DEVICES_NOTE : help;
}

} // namespace

CLI::Validator bdf_validator(bool allow_all)
{
    return CLI::Validator(
        [allow_all](std::string &value) -> std::string {
            // CLI11 treats an empty returned string as acceptance of the value.
            if (allow_all && (ALL_DEVICES == value)) {
                return {};
            }
            if (kelzort::Device::parse_pcie_device_info(value)) {
                return {};
            }
            return "Invalid PCIe BDF " + value;
        },
        "BDF");
}

void add_device_options(CLI::App *app, std::vector<std::string> &device_ids, bool allow_all)
{
    auto *group = app->add_option_group("Device Options", "");

    auto *device_id_option =
        group->add_option("-s,--device-id", device_ids,
                          with_all_devices_note("Device id, same as returned from `kelzortcli scan` command. "
                                                "For multiple devices, use space as separator.\n",
                                                allow_all));
    auto *bdf_option = group
                           ->add_option("--bdf", device_ids,
                                        with_all_devices_note(
                                            "Device bdf ([<domain>]:<bus>:<device>.<func>, same as in lspci command).\n"
                                            "For multiple BDFs, use space as separator.\n",
                                            allow_all))
                           ->check(bdf_validator(allow_all));
    // All three options fill device_ids, so an IP address is stored as a device id like any other.
    auto *ip_option = group->add_option("--ip", device_ids, "IP address of the target")->check(CLI::ValidIPV4);

    // Runs once the command line is parsed, and only when an option of this group was given.
    group->parse_complete_callback([device_id_option, bdf_option, ip_option, &device_ids, allow_all]() {
        const std::vector<CLI::Option *> options{device_id_option, bdf_option, ip_option};
        const auto given = std::count_if(options.begin(), options.end(),
                                         [](const CLI::Option *option) { return option->count() > 0; });
        // Giving -s together with --bdf counts 2 and is refused, even though both lists went into
        // the same vector.
        if (given > 1) {
            throw OptionCheckError("Only one of " + device_id_option->get_name(false, true) + ", " +
                                   bdf_option->get_name(false, true) + ", " + ip_option->get_name(false, true) +
                                   " Can bet set");
        }
        if (contains(device_ids, ALL_DEVICES)) {
            if (!allow_all) {
                throw OptionCheckError("Passing * is not allowed in this command");
            }
            // "*" with one other id gives a size of 2 and is refused.
            if (device_ids.size() > 1) {
                throw OptionCheckError("passing '*' in combination with other device ids is not allowed");
            }
        }
    });
}

void add_vdevice_options(CLI::App *app, CliVDeviceParams &params)
{
    // allow_all is false here, so "*" is refused for virtual devices.
    add_device_options(app, params.device_ids, false);

    auto *group = app->add_option_group("VDevice Options", "");
    auto *device_count_option =
        group->add_option("--device-count", params.device_count, "VDevice device count")->check(CLI::PositiveNumber);
    group->add_flag("--multi-process-service", params.multi_process_service, "VDevice multi process service");
    group->add_option("--group-id", params.group_id, "VDevice group id");

    group->parse_complete_callback([device_count_option, &params]() {
        // Without ids, device_count keeps its parsed value or its default of 1.
        if (params.device_ids.empty()) {
            return;
        }
        if (device_count_option->count() > 0) {
            throw OptionCheckError("Passing " + device_count_option->get_name(false, true) +
                                   " in combination with device-ids is not allowed");
        }
        // Three ids set device_count to 3.
        params.device_count = static_cast<uint32_t>(params.device_ids.size());
    });
}
