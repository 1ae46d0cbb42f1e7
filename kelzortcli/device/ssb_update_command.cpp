/*
 * Registers "ssb-update", which takes the path of a second-stage boot image. On each device it
 * runs on, the command reads the image through the shared image-update helper and sends its bytes
 * and their length to the device's second-stage update call, printing progress and the outcome.
 */
#include "device/ssb_update_command.hpp"

#include "device/image_file.hpp"

#include <CLI/CLI.hpp>

SSBUpdateCommand::SSBUpdateCommand(CLI::App &parent_app)
    : DeviceCommand(
          parent_app.add_subcommand("ssb-update", "Second stage boot update command (only for flash based devices)"))
{
    // The parser rejects a missing path, but the file is read again when the command runs and can
    // still fail there.
    app->add_option("file_path", m_second_stage_path, "The path to the second stage boot binary")
        ->check(CLI::ExistingFile)
        ->required();
}

kelzo_status SSBUpdateCommand::execute_on_device(kelzort::Device &device)
{
    const ImageUpdateTexts texts{
        "Failed reading second stage boot file ", "Updating second stage boot...",
        "Update second stage boot failed with error: ", "second stage boot has been updated successfully"};
    // The reader refuses a file of 4 GiB or more, so the size fits the device's 32-bit count.
    return update_from_image_file(m_second_stage_path, texts, [&](const std::string &second_stage) {
        return device.second_stage_update(reinterpret_cast<const uint8_t *>(second_stage.data()),
                                          static_cast<uint32_t>(second_stage.size()));
    });
}
