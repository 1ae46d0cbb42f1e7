// The "scan" command: the devices the host reaches, or the Ethernet boards that answer through one interface.
#ifndef KELZORTCLI_SCAN_COMMAND_HPP
#define KELZORTCLI_SCAN_COMMAND_HPP

#include "command.hpp"

#include "kelzort/expected.hpp"

#include <string>
#include <vector>

class ScanSubcommand : public Command {
public:
    explicit ScanSubcommand(CLI::App &parent_app);

    kelzo_status execute() override;

private:
    kelzo_status scan();
    // The board addresses as printed, in order.
    kelzort::Expected<std::vector<std::string>> scan_ethernet(const std::string &interface_ip_addr,
                                                              const std::string &interface_name);

    std::string m_interface_ip_addr;
    std::string m_interface_name;
};

#endif
