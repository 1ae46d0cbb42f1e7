#include "kelzort/network_rate_limiter.hpp"

#include "state_dir.hpp"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace kelzort {
namespace sim {
namespace {

// Some configured fault, for tests; 0 when none.
kelzo_status injected_failure()
{
    const char *text = std::getenv("KELZORT_SIM_RATE_LIMIT_FAIL");
    if ((nullptr == text) || ('\0' == text[0])) {
        return KELZO_SUCCESS;
    }
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (('\0' != *end) || (value <= 0) || (value > 255)) {
        return KELZO_SUCCESS;
    }
    return static_cast<kelzo_status>(value);
}

Expected<std::string> interface_of(const std::string &ip)
{
    in_addr wanted{};
    if (1 != inet_pton(AF_INET, ip.c_str(), &wanted)) {
        return KELZO_INVALID_ARGUMENT;
    }
    ifaddrs *list = nullptr;
    if (0 != getifaddrs(&list)) {
        return KELZO_INTERNAL_FAILURE;
    }
    std::string found;
    for (ifaddrs *entry = list; nullptr != entry; entry = entry->ifa_next) {
        if ((nullptr != entry->ifa_addr) && (AF_INET == entry->ifa_addr->sa_family) &&
            (reinterpret_cast<sockaddr_in *>(entry->ifa_addr)->sin_addr.s_addr == wanted.s_addr)) {
            found = entry->ifa_name;
            break;
        }
    }
    freeifaddrs(list);
    if (found.empty()) {
        return KELZO_NOT_FOUND;
    }
    return found;
}

// Runs `change` on the stored limits under an exclusive lock and writes them back atomically.
template <typename Change>
kelzo_status update_limits(Change change)
{
    const std::string dir = state_root();
    if (!make_dirs(dir)) {
        return KELZO_FILE_OPERATION_FAILURE;
    }
    const std::string path = dir + "/rate_limits.json";
    const std::string lock_path = path + ".lock";
    const int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) {
        return KELZO_OPEN_FILE_FAILURE;
    }
    if (0 != flock(lock_fd, LOCK_EX)) {
        close(lock_fd);
        return KELZO_FILE_OPERATION_FAILURE;
    }
    nlohmann::json limits = nlohmann::json::object();
    {
        std::ifstream in(path);
        if (in) {
            limits = nlohmann::json::parse(in, nullptr, false);
            if (limits.is_discarded() || !limits.is_object()) {
                // A damaged file is replaced rather than trusted.
                limits = nlohmann::json::object();
            }
        }
    }
    change(limits);
    const std::string text = limits.dump(2) + "\n";
    const kelzo_status status = write_file_atomic(path, text.data(), text.size());
    flock(lock_fd, LOCK_UN);
    close(lock_fd);
    return status;
}

// Changes the stored limits for a local interface's address, once the injected fault and the address are checked.
template <typename Change>
kelzo_status change_limits(const std::string &interface_ip, Change change)
{
    if (const auto failure = injected_failure()) {
        return failure;
    }
    auto name = interface_of(interface_ip);
    if (!name) {
        return name.status();
    }
    return update_limits(change);
}

} // namespace
} // namespace sim

kelzo_status NetworkUdpRateCalculator::set_rate_limit(const std::string &interface_ip, uint16_t port, uint32_t rate)
{
    return sim::change_limits(interface_ip, [&](nlohmann::json &limits) {
        auto &entry = limits[interface_ip];
        if (!entry.is_object()) {
            entry = nlohmann::json::object();
        }
        entry[std::to_string(port)] = rate;
    });
}

kelzo_status NetworkUdpRateCalculator::reset_rate_limit(const std::string &interface_ip, uint16_t port)
{
    return sim::change_limits(interface_ip, [&](nlohmann::json &limits) {
        auto it = limits.find(interface_ip);
        if ((limits.end() == it) || !it->is_object()) {
            return;
        }
        it->erase(std::to_string(port));
        if (it->empty()) {
            limits.erase(it);
        }
    });
}

Expected<std::string> NetworkUdpRateCalculator::get_interface_name(const std::string &interface_ip)
{
    if (const auto failure = sim::injected_failure()) {
        return failure;
    }
    return sim::interface_of(interface_ip);
}

} // namespace kelzort
