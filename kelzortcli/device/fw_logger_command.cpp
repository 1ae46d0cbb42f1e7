#include "device/fw_logger_command.hpp"

#include "common/check.hpp"
#include "common/checked_output_file.hpp"
#include "kelzort/buffer.hpp"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <iostream>
#include <memory>

namespace {
constexpr size_t LOG_CHUNK_SIZE = 256;
} // namespace

FwLoggerCommand::FwLoggerCommand(CLI::App &parent_app)
    : DeviceCommand(parent_app.add_subcommand("fw-logger", "Download fw logs to a file"))
{
    app->add_option("output_file", m_output_file_path, "File path to write binary firmware log into")->required();
    app->add_flag("--overwrite", m_should_overwrite, "Should overwrite the file or not");
    app->add_flag("--stdout", m_write_to_stdout, "Write the output to stdout instead of a file");
    app->add_flag("--continuos", m_continuous, "Write to file/stdout, until the process is killed");
}

void FwLoggerCommand::pre_execute()
{
    // Standard output then carries the log bytes alone.
    if (m_write_to_stdout) {
        print_device_id = false;
    }
}

kelzo_status FwLoggerCommand::execute_on_device(kelzort::Device &device)
{
    CHECK_SUCCESS(validate_specific_device_is_given(), "'fw-logger' command should get a specific device-id");

    // Known before the file is touched, so a refused device leaves an existing file as it was.
    TRY(device_type, device.get_type());
    if (kelzort::Device::ETH == device_type) {
        KELZORT_LOG_ERROR_AT("Read FW log is not supported over Eth device");
        return KELZO_INVALID_OPERATION;
    }

    std::unique_ptr<kelzort::CheckedOutputFile> file;
    if (!m_write_to_stdout) {
        auto opened = kelzort::CheckedOutputFile::open(m_output_file_path,
                                                       m_should_overwrite ? kelzort::CheckedOutputFile::Mode::TRUNCATE
                                                                          : kelzort::CheckedOutputFile::Mode::APPEND);
        const int open_error = errno;
        CHECK(opened.has_value(), KELZO_OPEN_FILE_FAILURE, "Failed opening file: {}, with errno: {}",
              m_output_file_path, open_error);
        file = std::make_unique<kelzort::CheckedOutputFile>(opened.release());
    }
    std::ostream &output = file ? file->stream() : std::cout;

    // An integrated device keeps its log on CPU1 alone.
    auto status = KELZO_SUCCESS;
    if (kelzort::Device::INTEGRATED != device_type) {
        status = write_logs(device, output, KELZO_CPU_ID_0);
    }
    if (KELZO_SUCCESS == status) {
        status = write_logs(device, output, KELZO_CPU_ID_1);
    }
    if (KELZO_SUCCESS != status) {
        return status;
    }

    if (file) {
        // Bytes the system could not store may show up only at close.
        const auto closed = file->close();
        const int close_error = errno;
        CHECK(KELZO_SUCCESS == closed, KELZO_FILE_OPERATION_FAILURE,
              "Failed writing firmware logger to output file, with errno: {}", close_error);
    }
    return KELZO_SUCCESS;
}

kelzo_status FwLoggerCommand::write_logs(kelzort::Device &device, std::ostream &output, kelzo_cpu_id_t cpu_id)
{
    TRY(buffer, kelzort::Buffer::create(LOG_CHUNK_SIZE, kelzort::BufferStorageParams()));
    bool has_data = true;
    while (has_data || m_continuous) {
        auto view = buffer.as_view();
        TRY(count, device.read_log(view, cpu_id));
        // A count beyond the buffer would copy bytes the device never gave.
        CHECK(count <= buffer.size(), KELZO_INVALID_CONTROL_RESPONSE,
              "Device reported {} log bytes, more than the buffer of {} bytes", count, buffer.size());
        has_data = (0 != count);
        if (!has_data) {
            continue;
        }
        // A failed write or flush leaves its cause in errno (the file's buffer and standard output's both keep it).
        output.write(reinterpret_cast<const char *>(buffer.data()), static_cast<std::streamsize>(count));
        output.flush();
        const int write_error = errno;
        CHECK(!output.fail(), KELZO_FILE_OPERATION_FAILURE,
              "Failed writing firmware logger to output file, with errno: {}", write_error);
    }
    return KELZO_SUCCESS;
}
