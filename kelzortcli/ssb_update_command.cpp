/*
 * Registers the "ssb-update" subcommand, which takes one required file path, reads the whole file
 * and passes its bytes to Device::second_stage_update. Progress goes to stdout, and failures go to
 * stderr with the failing status returned unchanged.
 */
#include "ssb_update_command.hpp"

#include "image_file.hpp"

#include "common/status_format.hpp"

#include <CLI/CLI.hpp>

#include <iostream>

SSBUpdateCommand::SSBUpdateCommand(CLI::App &parent_app)
    : DeviceCommand(parent_app.add_subcommand("ssb-update",
                                              "Second stage boot update command (only for flash based devices)"))
{
    // CLI11's ExistingFile check rejects a missing path during parsing, so execute_on_device is
    // never reached with a path that did not exist.
    app->add_option("file_path", m_second_stage_path, "The path to the second stage boot binary")
        ->check(CLI::ExistingFile)
        ->required();
}

kelzo_status SSBUpdateCommand::execute_on_device(kelzort::Device &device)
{
    // The reader refuses a file of 4 GiB or more, so the size below fits its 32 bits.
    auto second_stage = read_image_file(m_second_stage_path);
    if (!second_stage) {
        std::cerr << "Failed reading second stage boot file " << second_stage.status() << std::endl;
        return second_stage.status();
    }

    std::cout << "Updating second stage boot..." << std::endl;
    // The device call takes raw bytes and a 32-bit length, so the image's byte type and size_t
    // size are both narrowed here.
    const auto status = device.second_stage_update(reinterpret_cast<const uint8_t *>(second_stage->data()),
                                                   static_cast<uint32_t>(second_stage->size()));
    if (KELZO_SUCCESS != status) {
        std::cerr << "Update second stage boot failed with error: " << status << std::endl;
        return status;
    }
    std::cout << "second stage boot has been updated successfully" << std::endl;
    return KELZO_SUCCESS;
}
