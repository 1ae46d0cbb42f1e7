// Ethernet scan over the simulated device set: devices whose id is an IPv4 address answer.
#include "kelzort/device.hpp"
#include "kelzort/types.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <cstring>

extern "C" kelzo_status kelzo_scan_ethernet_devices(const char *interface_name, kelzo_eth_device_info_t *infos,
                                                    size_t capacity, size_t *count, uint32_t /*timeout_ms*/)
{
    if ((nullptr == count) || ((nullptr == infos) && (0 != capacity))) {
        return KELZO_INVALID_ARGUMENT;
    }
    *count = 0;
    // The name is only looked up, never handed to anything else.
    if ((nullptr != interface_name) && (0 == if_nametoindex(interface_name))) {
        return KELZO_NOT_FOUND;
    }
    auto ids = kelzort::Device::scan();
    if (!ids) {
        return ids.status();
    }
    for (const auto &id : *ids) {
        if (*count >= capacity) {
            break;
        }
        in_addr address{};
        if (1 != inet_pton(AF_INET, id.c_str(), &address)) {
            continue;
        }
        kelzo_eth_device_info_t &info = infos[*count];
        std::memset(&info, 0, sizeof(info));
        info.device_address.sin_family = AF_INET;
        info.device_address.sin_addr = address;
        ++*count;
    }
    return KELZO_SUCCESS;
}
