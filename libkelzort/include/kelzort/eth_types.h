/* Ethernet streams and the Ethernet device scan: the records that carry socket addresses. */
#ifndef KELZORT_ETH_TYPES_H
#define KELZORT_ETH_TYPES_H

#include "kelzort/base_types.h"

#include <netinet/in.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    struct sockaddr_in host_address;
    uint16_t device_port;
    kelzo_bool_t is_sync_enabled;
    uint16_t max_payload_size;
    uint32_t buffers_threshold;
} kelzo_eth_output_stream_params_t;

typedef struct {
    struct sockaddr_in host_address;
    uint16_t device_port;
    kelzo_bool_t is_sync_enabled;
    uint32_t frames_per_sync;
    uint16_t max_payload_size;
    uint32_t rate_limit;
    uint32_t buffers_threshold;
} kelzo_eth_input_stream_params_t;

typedef struct {
    struct sockaddr_in host_address;
    struct sockaddr_in device_address;
    uint32_t reserved[2];
} kelzo_eth_device_info_t;

/* Finds Ethernet devices through the named interface (NULL: every interface); writes at most `capacity` records
 * and their number into `count`. */
KELZORT_API kelzo_status kelzo_scan_ethernet_devices(const char *interface_name,
                                                     kelzo_eth_device_info_t *eth_device_infos,
                                                     size_t eth_device_infos_length, size_t *number_of_devices,
                                                     uint32_t timeout_in_milliseconds);

KELZO_LAYOUT_ASSERT(sizeof(kelzo_eth_device_info_t) == 40, "eth device info");
KELZO_LAYOUT_ASSERT(offsetof(kelzo_eth_device_info_t, device_address) == 16, "eth device address");
KELZO_LAYOUT_ASSERT(sizeof(struct sockaddr_in) == 16, "sockaddr_in");

#ifdef __cplusplus
}
#endif

#endif
