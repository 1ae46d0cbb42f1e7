/*
 * Registers the "fw-update" subcommand and, for each device it runs on, reads the firmware file
 * through the shared image-update helper and passes its bytes to the device's firmware update
 * call. After the update the device is reset unless --skip-reset was given.
 */
#include "device/fw_update_command.hpp"

#include "device/image_file.hpp"

#include <CLI/CLI.hpp>

FwUpdateCommand::FwUpdateCommand(CLI::App &parent_app)
    : DeviceCommand(parent_app.add_subcommand("fw-update", "Firmware update tool (only for flash based devices)"))
{
    // The parser rejects any path that does not name an existing file.
    app->add_option("firmware", m_firmware_path, "The path to the firmware binary")
        ->check(CLI::ExistingFile)
        ->required();
    app->add_flag("--skip-reset", m_skip_reset, "Don't reset after update");
}

kelzo_status FwUpdateCommand::execute_on_device(kelzort::Device &device)
{
    const ImageUpdateTexts texts{"Failed reading firmware file ", "Updating firmware",
                                 "Update firmware failed, error code ", "Firmware has been updated"};
    return update_from_image_file(m_firmware_path, texts, [&](const std::string &firmware) {
        return device.firmware_update(kelzort::MemoryView::create_const(firmware.data(), firmware.size()),
                                      !m_skip_reset);
    });
}
