#include "kelzort/network_rate_limiter.hpp"

#include "state/state_dir.hpp"
#include "support/atomic_write.hpp"
#include "support/regular_file.hpp"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>

#include <cstdlib>
#include <iostream>

namespace kelzort {
namespace sim {
namespace {

const char *const LIMITS_FILE_NAME = "rate_limits.json";
// A few bytes per limit: far more than any host's interfaces and ports need.
constexpr uint64_t MAX_LIMITS_FILE_SIZE = 16 * 1024 * 1024;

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
    // inet_pton reads up to the first NUL: "127.0.0.1\0..." must not pass as the address before it.
    in_addr wanted{};
    if ((std::string::npos != ip.find('\0')) || (1 != inet_pton(AF_INET, ip.c_str(), &wanted))) {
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

// The stored limits; a missing file holds none. What is damaged (not JSON, not an object, too large, an entry
// that is not {"<port>": <rate>}) is dropped rather than trusted, so nothing but limits is ever written back.
Expected<nlohmann::json> read_limits(const std::string &path)
{
    std::string text;
    const auto read = support::read_regular_file(path, MAX_LIMITS_FILE_SIZE, text);
    if (read.missing()) {
        return nlohmann::json::object();
    }
    if (read.cannot_open() || (support::ReadFileStatus::READ == read.step)) {
        std::cerr << STATE_DIR_ENV << ": " << read.describe(path) << std::endl;
        return read_status(read);
    }
    const auto stored = nlohmann::json::parse(text, nullptr, false);
    nlohmann::json limits = nlohmann::json::object();
    if (!stored.is_object()) {
        return limits;
    }
    for (const auto &interface : stored.items()) {
        if (!interface.value().is_object()) {
            continue;
        }
        nlohmann::json ports = nlohmann::json::object();
        for (const auto &port : interface.value().items()) {
            if (port.value().is_number_unsigned() && (port.value().get<uint64_t>() <= UINT32_MAX)) {
                ports[port.key()] = port.value();
            }
        }
        if (!ports.empty()) {
            limits[interface.key()] = std::move(ports);
        }
    }
    return limits;
}

// Runs `change` on the stored limits under an exclusive lock and writes them back atomically.
template <typename Change>
kelzo_status update_limits(Change change)
{
    const std::string dir = state_root();
    if (!make_dirs(dir)) {
        return KELZO_FILE_OPERATION_FAILURE;
    }
    const std::string path = dir + "/" + LIMITS_FILE_NAME;
    // Held until the function returns, whatever fails on the way.
    auto lock = FileLock::acquire(path + ".lock");
    if (!lock) {
        return lock.status();
    }
    support::remove_stale_temporaries(dir, LIMITS_FILE_NAME);
    auto limits = read_limits(path);
    if (!limits) {
        return limits.status();
    }
    change(*limits);
    std::string text;
    try {
        text = limits->dump(2) + "\n";
    } catch (const nlohmann::json::exception &e) {
        std::cerr << STATE_DIR_ENV << ": cannot write '" << path << "': " << e.what() << std::endl;
        return KELZO_INVALID_ARGUMENT;
    }
    return write_file_atomic(path, text.data(), text.size());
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
