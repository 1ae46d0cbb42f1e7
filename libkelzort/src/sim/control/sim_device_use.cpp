#include "sim/control/sim_device_use.hpp"

#include "state/state_dir.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace kelzort {
namespace sim {

namespace {

// The file a device's user holds locked, beside the device lock's ".lock".
const char *USER_LOCK_FILE_NAME = ".user";

struct Use {
    FileLock lock;
    size_t shares;
};

// The devices this process uses, by the path of their user lock (a device's state folder may change with the
// environment within one process). Never destroyed: shares may outlive static destruction at exit, and the
// locks go with the process anyway.
struct Uses {
    std::mutex mutex;
    std::map<std::string, Use> by_lock_path;
};

Uses &uses()
{
    static auto *instance = new Uses;
    return *instance;
}

} // namespace

Expected<DeviceUse> DeviceUse::claim(const std::string &device_id)
{
    auto dir = device_state_dir(device_id);
    if (!dir) {
        return dir.status();
    }
    auto path = *dir + "/" + USER_LOCK_FILE_NAME;
    auto &all = uses();
    std::lock_guard<std::mutex> guard(all.mutex);
    auto found = all.by_lock_path.find(path);
    if (all.by_lock_path.end() != found) {
        found->second.shares++;
        return DeviceUse(std::move(path));
    }
    auto lock = FileLock::try_acquire(path);
    if (!lock) {
        return lock.status();
    }
    all.by_lock_path.emplace(path, Use{lock.release(), 1});
    return DeviceUse(std::move(path));
}

DeviceUse::DeviceUse(DeviceUse &&other) noexcept : m_lock_path(std::move(other.m_lock_path))
{
    other.m_lock_path.clear();
}

DeviceUse &DeviceUse::operator=(DeviceUse &&other) noexcept
{
    if (this != &other) {
        release();
        m_lock_path = std::move(other.m_lock_path);
        other.m_lock_path.clear();
    }
    return *this;
}

DeviceUse::~DeviceUse() { release(); }

void DeviceUse::release()
{
    if (m_lock_path.empty()) {
        return;
    }
    auto &all = uses();
    std::lock_guard<std::mutex> guard(all.mutex);
    auto found = all.by_lock_path.find(m_lock_path);
    // The last share closes the lock file, under the mutex, so a new claim never meets our own lock.
    if ((all.by_lock_path.end() != found) && (0 == --found->second.shares)) {
        all.by_lock_path.erase(found);
    }
    m_lock_path.clear();
}

} // namespace sim
} // namespace kelzort
