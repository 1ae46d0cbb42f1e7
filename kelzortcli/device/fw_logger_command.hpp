// The "fw-logger" command: the firmware's binary log of each CPU, copied to a file or standard output.
#ifndef KELZORTCLI_FW_LOGGER_COMMAND_HPP
#define KELZORTCLI_FW_LOGGER_COMMAND_HPP

#include "device_command.hpp"

#include "kelzort/types.h"

#include <ostream>
#include <string>

class FwLoggerCommand : public DeviceCommand {
public:
    explicit FwLoggerCommand(CLI::App &parent_app);

protected:
    void pre_execute() override;
    kelzo_status execute_on_device(kelzort::Device &device) override;

private:
    // Reads the CPU's log in chunks into the output until the device has no more (or forever, continuously).
    kelzo_status write_logs(kelzort::Device &device, std::ostream &output, kelzo_cpu_id_t cpu_id);

    std::string m_output_file_path;
    bool m_should_overwrite = false;
    bool m_write_to_stdout = false;
    bool m_continuous = false;
};

#endif
