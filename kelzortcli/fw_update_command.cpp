/*
 * Registers fw-update with a required path to an existing firmware file and a --skip-reset flag.
 * For each device it reads the file and hands its bytes to the device's firmware update, which
 * resets afterward unless the flag was given. Progress goes to standard output, and failures go to
 * standard error with their status. The failing status is returned.
 */
#include "fw_update_command.hpp"

#include "image_file.hpp"

#include "common/status_format.hpp"

#include <CLI/CLI.hpp>

#include <iostream>

FwUpdateCommand::FwUpdateCommand(CLI::App &parent_app)
    : DeviceCommand(parent_app.add_subcommand("fw-update", "Firmware update tool (only for flash based devices)"))
{
    app->add_option("firmware", m_firmware_path, "The path to the firmware binary")
        ->check(CLI::ExistingFile)
        ->required();
    app->add_flag("--skip-reset", m_skip_reset, "Don't reset after update");
}

kelzo_status FwUpdateCommand::execute_on_device(kelzort::Device &device)
{
    // Read again for every device, so each gets the file as it is now.
    auto firmware = read_image_file(m_firmware_path);
    if (!firmware) {
        std::cerr << "Failed reading firmware file " << firmware.status() << std::endl;
        return firmware.status();
    }

    std::cout << "Updating firmware" << std::endl;
    const auto status =
        device.firmware_update(kelzort::MemoryView::create_const(firmware->data(), firmware->size()), !m_skip_reset);
    if (KELZO_SUCCESS != status) {
        std::cerr << "Update firmware failed, error code " << status << std::endl;
        return status;
    }
    std::cout << "Firmware has been updated" << std::endl;
    return KELZO_SUCCESS;
}
