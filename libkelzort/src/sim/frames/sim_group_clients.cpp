// What a simulated group offers beyond streaming: its (absent) caches and the handles that name it to clients.
#include "sim/frames/sim_network_group.hpp"

#include <atomic>
#include <map>

namespace kelzort {
namespace sim {

namespace {
// Maps client handles to weak references of simulated groups, so that
// duplicate_network_group_client can return a live group given its handle, its virtual device's
// handle and its name. register_group_client adds a group under its handle, and the registry's one
// mutex guards every lookup. The group's caches are unsupported: none can be made, read or
// written, and the list of cache ids is empty.
struct ClientRegistry {
    std::mutex mutex;
    std::map<uint32_t, std::weak_ptr<SimConfiguredNetworkGroup>> groups;
};

ClientRegistry &registry()
{
    // Built on first use, after which every caller shares it.
    static ClientRegistry instance;
    return instance;
}
} // namespace

uint32_t next_client_handle()
{
    static std::atomic<uint32_t> next{1};
    // Handles start at 1 and the atomic increment gives each call its own value until the 32-bit
    // counter wraps.
    return next++;
}

void register_group_client(const std::shared_ptr<SimConfiguredNetworkGroup> &group)
{
    auto &clients = registry();
    std::lock_guard<std::mutex> lock(clients.mutex);
    // Forget groups that are gone, so the registry stays as small as the live groups.
    for (auto it = clients.groups.begin(); it != clients.groups.end();) {
        it = it->second.expired() ? clients.groups.erase(it) : std::next(it);
    }
    // A group registered under a handle already present replaces the earlier entry.
    clients.groups[*group->get_client_handle()] = group;
}

kelzo_status SimConfiguredNetworkGroup::init_cache(uint32_t, int32_t) { return KELZO_NOT_SUPPORTED; }

Expected<kelzo_cache_info_t> SimConfiguredNetworkGroup::get_cache_info() const { return KELZO_NOT_SUPPORTED; }

kelzo_status SimConfiguredNetworkGroup::update_cache_offset(int32_t) { return KELZO_NOT_SUPPORTED; }

Expected<std::vector<uint32_t>> SimConfiguredNetworkGroup::get_cache_ids() const { return std::vector<uint32_t>{}; }

Expected<Buffer> SimConfiguredNetworkGroup::read_cache_buffer(uint32_t) { return KELZO_NOT_FOUND; }

kelzo_status SimConfiguredNetworkGroup::write_cache_buffer(uint32_t, MemoryView) { return KELZO_NOT_FOUND; }

} // namespace sim

Expected<std::shared_ptr<ConfiguredNetworkGroup>> ConfiguredNetworkGroup::duplicate_network_group_client(
    uint32_t handle, uint32_t vdevice_handle, const std::string &network_group_name)
{
    auto &clients = sim::registry();
    std::lock_guard<std::mutex> lock(clients.mutex);
    auto found = clients.groups.find(handle);
    if (found == clients.groups.end()) {
        return KELZO_NOT_FOUND;
    }
    auto group = found->second.lock();
    // A group that is gone, or one whose virtual device handle or name differs, is reported just
    // like an unknown handle.
    if (!group || (*group->get_vdevice_client_handle() != vdevice_handle) ||
        (group->get_name() != network_group_name)) {
        return KELZO_NOT_FOUND;
    }
    return std::shared_ptr<ConfiguredNetworkGroup>(std::move(group));
}

} // namespace kelzort
