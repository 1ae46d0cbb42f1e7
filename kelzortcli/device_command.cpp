/*
 * Runs a subclass's per-device step on every selected device. The constructor binds the device
 * options to device_params, and execute opens every device before calling execute_on_device on
 * each in turn, carrying on past failures.
 */
#include "device_command.hpp"

#include "device_options.hpp"

#include "common/check.hpp"

#include <iostream>

DeviceCommand::DeviceCommand(CLI::App *app) : Command(app) { add_device_options(app, device_params.device_ids, true); }

kelzo_status DeviceCommand::execute()
{
    pre_execute();
    // If any device fails to open, none of them runs and that failure is returned.
    auto devices = create_devices(device_params.device_ids);
    if (!devices) {
        return devices.status();
    }

    kelzo_status last_failure = KELZO_SUCCESS;
    for (auto &device : devices.value()) {
        if (print_device_id) {
            std::cout << "Executing on device: " << device->get_device_id() << std::endl;
        }
        const auto status = execute_on_device(*device);
        if (KELZO_SUCCESS != status) {
            std::cerr << "Failed to execute on device: " << device->get_device_id() << ". status= " << status
                      << std::endl;
            // Later failures overwrite earlier ones, so statuses 3, 0, 5 give 5.
            last_failure = status;
        }
    }
    return last_failure;
}

kelzo_status DeviceCommand::validate_specific_device_is_given()
{
    const auto &ids = device_params.device_ids;
    // An empty list takes the same path as "*" and falls through to the scan.
    if (!contains(ids, ALL_DEVICES)) {
        if (1 == ids.size()) {
            return KELZO_SUCCESS;
        }
        // Several named ids never designate exactly one device, whatever the scan finds.
        if (ids.size() > 1) {
            return KELZO_INVALID_OPERATION;
        }
    }

    auto scanned = kelzort::Device::scan();
    CHECK_SUCCESS(scanned.status(), "Failed to scan for devices");
    return (1 == scanned->size()) ? KELZO_SUCCESS : KELZO_INVALID_OPERATION;
}
