/*
 * Registers "scan". With no interface option it lists every device the runtime finds. With an
 * interface address or name it asks the Ethernet boards behind that interface to answer within
 * three seconds and prints their addresses. The two options share one option group and cannot be
 * given together, and the address must also be valid IPv4 text.
 */
#include "device/scan_command.hpp"

#include "common/check.hpp"
#include "common/os/socket.hpp"
#include "kelzort/device.hpp"

#include <CLI/CLI.hpp>

#include <sys/socket.h>

#include <chrono>
#include <iostream>

namespace {
// Passed as the timeout of both kinds of Ethernet scan.
constexpr std::chrono::milliseconds ETH_SCAN_TIMEOUT(3000);
// Fits the longest dotted IPv4 text, 15 characters plus the terminator, with room to spare.
constexpr int IP_TEXT_BUFFER_SIZE = 22;
} // namespace

ScanSubcommand::ScanSubcommand(CLI::App &parent_app)
    : Command(parent_app.add_subcommand("scan", "Shows all available devices"))
{
    auto *group = app->add_option_group("Ethernet Device Options");
    auto *ip_option =
        group->add_option("--interface-ip", m_interface_ip_addr, "Interface IP address to scan")->check(CLI::ValidIPV4);
    group->add_option("--interface", m_interface_name, "Interface name to scan")->excludes(ip_option);
}

kelzo_status ScanSubcommand::execute()
{
    if (m_interface_ip_addr.empty() && m_interface_name.empty()) {
        return scan();
    }
    auto boards = scan_ethernet(m_interface_ip_addr, m_interface_name);
    // The returned list is checked only for failure, because scan_ethernet has already printed the
    // boards.
    CHECK_EXPECTED(boards);
    return KELZO_SUCCESS;
}

kelzo_status ScanSubcommand::scan()
{
    TRY(device_ids, kelzort::Device::scan());
    // Finding no device is not an error: a message is printed and the command still succeeds.
    if (device_ids.empty()) {
        std::cout << "Kelzo devices not found" << std::endl;
        return KELZO_SUCCESS;
    }
    std::cout << "Kelzo Devices:" << std::endl;
    for (const auto &id : device_ids) {
        std::cout << "[-] Device: " << id << std::endl;
    }
    return KELZO_SUCCESS;
}

kelzort::Expected<std::vector<std::string>> ScanSubcommand::scan_ethernet(const std::string &interface_ip_addr,
                                                                          const std::string &interface_name)
{
    // An empty address here means the name was given, because execute only calls this when at
    // least one of the two is set.
    const bool by_address = !interface_ip_addr.empty();
    auto boards = by_address ? kelzort::Device::scan_eth_by_host_address(interface_ip_addr, ETH_SCAN_TIMEOUT)
                             : kelzort::Device::scan_eth(interface_name, ETH_SCAN_TIMEOUT);
    if (!boards) {
        std::cerr << (by_address ? "Failed scanning ethernet device from host address ("
                                 : "Failed scanning ethernet device from interface name (")
                  << boards.status() << ")" << std::endl;
        return boards.status();
    }

    std::cout << "Kelzo Ethernet Devices:" << std::endl;
    std::vector<std::string> addresses;
    for (const auto &board : boards.value()) {
        char text[IP_TEXT_BUFFER_SIZE] = {};
        // A board whose address cannot be turned into text is reported on standard error and left
        // out of both the printout and the returned list, and the scan still succeeds.
        if (KELZO_SUCCESS !=
            kelzort::Socket::ntop(AF_INET, &board.device_address.sin_addr, text, IP_TEXT_BUFFER_SIZE)) {
            std::cerr << "Could not convert ip address to textual format (inet_ntop has failed)" << std::endl;
            continue;
        }
        std::cout << "[-] Board IP: " << text << std::endl;
        addresses.emplace_back(text);
    }
    return addresses;
}
