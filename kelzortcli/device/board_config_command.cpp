/*
 * Builds the board-config group with a read and a write subcommand, each a DeviceCommand that does
 * its work in execute_on_device. Read copies the device's board configuration into an AtomicFile
 * that replaces the target only on commit. Write loads the file with read_image_file and sends its
 * bytes unchanged.
 */
#include "device/board_config_command.hpp"

#include "device/image_file.hpp"

#include "common/atomic_file.hpp"
#include "common/check.hpp"

#include <cerrno>

BoardConfigCommand::BoardConfigCommand(CLI::App &parent_app)
    : ContainerCommand(parent_app.add_subcommand("board-config", "Board configuration tool"))
{
    add_command<BoardConfigReadSubcommand>();
    add_command<BoardConfigWriteSubcommand>();
}

BoardConfigReadSubcommand::BoardConfigReadSubcommand(CLI::App &parent_app)
    : DeviceCommand(parent_app.add_subcommand("read", "Read board configuration from device"))
{
    app->add_option("output_file", m_output_file_path, "File path to dump board configuration into.")->required();
}

kelzo_status BoardConfigReadSubcommand::execute_on_device(kelzort::Device &device)
{
    // Fails the command unless validate_specific_device_is_given succeeds, before the board config
    // is read.
    CHECK_SUCCESS(validate_specific_device_is_given(), "'board-config read' command should get a specific device-id.");
    TRY(board_config, device.read_board_config(), "Failed reading board config from device");

    // Cleared first so that the errno in the error message comes from creating the file, not from
    // earlier calls.
    errno = 0;
    auto file = kelzort::AtomicFile::create(m_output_file_path);
    CHECK(file.has_value(), KELZO_OPEN_FILE_FAILURE, "Failed opening output file {} with errno: {}", m_output_file_path,
          errno);
    file->stream().write(reinterpret_cast<const char *>(board_config.data()),
                         static_cast<std::streamsize>(board_config.size()));
    // The bytes have only landed once the file is closed.
    CHECK(KELZO_SUCCESS == file->commit(), KELZO_FILE_OPERATION_FAILURE, "Failed writing board config into file {}.",
          m_output_file_path);
    return KELZO_SUCCESS;
}

BoardConfigWriteSubcommand::BoardConfigWriteSubcommand(CLI::App &parent_app)
    : DeviceCommand(parent_app.add_subcommand("write", "Write board configuration to device"))
{
    app->add_option("input_file", m_input_file_path, "Board config binary file path.")
        ->check(CLI::ExistingFile)
        ->required();
}

kelzo_status BoardConfigWriteSubcommand::execute_on_device(kelzort::Device &device)
{
    // The file passed CLI::ExistingFile at parse time, but reading it can still fail, and that
    // failure ends the command.
    TRY(board_config, read_image_file(m_input_file_path));
    CHECK_SUCCESS(
        device.write_board_config(kelzort::MemoryView::create_const(board_config.data(), board_config.size())),
        "Failed writing board config to device.");
    return KELZO_SUCCESS;
}
