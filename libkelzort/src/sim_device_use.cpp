#include "sim_device_use.hpp"

#include "state_dir.hpp"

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

// The devices this process uses, by id. Never destroyed: shares may outlive static destruction at exit, and
// the locks go with the process anyway.
struct Uses {
    std::mutex mutex;
    std::map<std::string, Use> by_device;
};

Uses &uses()
{
    static auto *instance = new Uses;
    return *instance;
}

} // namespace

Expected<DeviceUse> DeviceUse::claim(const std::string &device_id)
{
    auto &all = uses();
    std::lock_guard<std::mutex> guard(all.mutex);
    auto found = all.by_device.find(device_id);
    if (all.by_device.end() != found) {
        found->second.shares++;
        return DeviceUse(device_id);
    }
    auto dir = device_state_dir(device_id);
    if (!dir) {
        return dir.status();
    }
    auto lock = FileLock::try_acquire(*dir + "/" + USER_LOCK_FILE_NAME);
    if (!lock) {
        return lock.status();
    }
    all.by_device.emplace(device_id, Use{lock.release(), 1});
    return DeviceUse(device_id);
}

DeviceUse::DeviceUse(DeviceUse &&other) noexcept : m_device_id(std::move(other.m_device_id))
{
    other.m_device_id.clear();
}

DeviceUse &DeviceUse::operator=(DeviceUse &&other) noexcept
{
    if (this != &other) {
        release();
        m_device_id = std::move(other.m_device_id);
        other.m_device_id.clear();
    }
    return *this;
}

DeviceUse::~DeviceUse() { release(); }

void DeviceUse::release()
{
    if (m_device_id.empty()) {
        return;
    }
    auto &all = uses();
    std::lock_guard<std::mutex> guard(all.mutex);
    auto found = all.by_device.find(m_device_id);
    // The last share closes the lock file, under the mutex, so a new claim never meets our own lock.
    if ((all.by_device.end() != found) && (0 == --found->second.shares)) {
        all.by_device.erase(found);
    }
    m_device_id.clear();
}

} // namespace sim
} // namespace kelzort
