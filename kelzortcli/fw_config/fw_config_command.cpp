/*
 * Builds the fw-config command and its three subcommands. read fetches the device's user
 * configuration and hands the bytes to the JSON deserializer along with the output path. write
 * converts a JSON file into a buffer of USER_CONFIG_MAX_SIZE bytes and sends only the used part to
 * each device. serialize performs the same conversion but writes the bytes to a file through
 * AtomicFile, which must be committed.
 */
#include "fw_config/fw_config_command.hpp"

#include "fw_config/fw_config_serializer.hpp"

#include "common/atomic_file.hpp"
#include "common/check.hpp"
#include "kelzort/buffer.hpp"

#include <cerrno>

FwConfigCommand::FwConfigCommand(CLI::App &parent_app)
    : ContainerCommand(parent_app.add_subcommand("fw-config", "User firmware configuration tool"))
{
    add_command<FwConfigReadSubcommand>();
    add_command<FwConfigWriteSubcommand>();
    add_command<FwConfigSerializeSubcommand>();
}

FwConfigReadSubcommand::FwConfigReadSubcommand(CLI::App &parent_app)
    : DeviceCommand(parent_app.add_subcommand("read", "Read firmware configuration from device"))
{
    app->add_option(
        "--output-file", m_output_file_path,
        "File path to write user firmware configuration into.\nIf not given the data will be printed to stdout.");
}

kelzo_status FwConfigReadSubcommand::execute_on_device(kelzort::Device &device)
{
    // This check runs on every device call with a fresh scan, so with "*" it passes only while
    // exactly one device is attached.
    CHECK_SUCCESS(validate_specific_device_is_given(), "'fw-config read' command should get a specific device-id.");
    TRY(user_config, device.read_user_config(), "Failed reading user config from device");
    CHECK_SUCCESS(
        FwConfigJsonSerializer::deserialize_config(user_config.data(), user_config.size(), m_output_file_path));
    return KELZO_SUCCESS;
}

FwConfigWriteSubcommand::FwConfigWriteSubcommand(CLI::App &parent_app)
    : DeviceCommand(parent_app.add_subcommand("write", "Write firmware configuration to device"))
{
    app->add_option("input_file", m_input_file_path, "User firmware configuration file path.")
        ->check(CLI::ExistingFile)
        ->required();
}

kelzo_status FwConfigWriteSubcommand::execute_on_device(kelzort::Device &device)
{
    TRY(buffer, kelzort::Buffer::create(USER_CONFIG_MAX_SIZE, kelzort::BufferStorageParams()));
    // serialize_config fills the buffer from the JSON file and returns how many bytes it used.
    TRY(config_size, FwConfigJsonSerializer::serialize_config(buffer.data(), buffer.size(), m_input_file_path));
    CHECK(config_size <= buffer.size(), KELZO_INTERNAL_FAILURE, "Unexpected config size {} (max_size={})", config_size,
          buffer.size());
    // A second buffer of exactly config_size bytes, so the device receives no unused tail.
    TRY(image, kelzort::Buffer::create(buffer.data(), config_size, kelzort::BufferStorageParams()));
    CHECK_SUCCESS(device.write_user_config(image.as_view()), "Failed writing user firmware configuration to device");
    return KELZO_SUCCESS;
}

FwConfigSerializeSubcommand::FwConfigSerializeSubcommand(CLI::App &parent_app)
    : Command(parent_app.add_subcommand("serialize", "Serialize firmware configuration json to a binary file"))
{
    app->add_option("input_file", m_input_file_path, "File path to firmware configuration json")
        ->check(CLI::ExistingFile)
        ->required();
    app->add_option("output_file", m_output_file_path, "File path to write binary firmware configuration into")
        ->required();
}

// Needs no device: this class extends Command rather than DeviceCommand, so no device options are
// declared for it.
kelzo_status FwConfigSerializeSubcommand::execute()
{
    TRY(buffer, kelzort::Buffer::create(USER_CONFIG_MAX_SIZE, kelzort::BufferStorageParams()));
    TRY(config_size, FwConfigJsonSerializer::serialize_config(buffer.data(), buffer.size(), m_input_file_path));

    // Cleared so that the errno logged on failure comes from this open and not from an earlier
    // call.
    errno = 0;
    auto file = kelzort::AtomicFile::create(m_output_file_path);
    CHECK(file.has_value(), KELZO_OPEN_FILE_FAILURE, "Failed opening file: {}, with errno: {}", m_output_file_path,
          errno);
    // Only the config_size bytes in use are written, not the whole buffer.
    file->stream().write(reinterpret_cast<const char *>(buffer.data()), config_size);
    // The write is only known to have landed once the file is closed.
    CHECK(KELZO_SUCCESS == file->commit(), KELZO_FILE_OPERATION_FAILURE,
          "Failed writing binary firmware configuration to file: {}, with errno: {}", m_output_file_path, errno);
    return KELZO_SUCCESS;
}
