/* Status codes, version query and status texts of the simulated runtime. */
#ifndef KELZORT_STATUS_H
#define KELZORT_STATUS_H

#include "kelzort/export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every enumeration of the runtime is a signed 32-bit number in its records. In C++ that is its fixed underlying
 * type, so that any 32-bit value a device or a caller leaves in a record is a value of the enumeration. */
#ifdef __cplusplus
#define KELZO_ENUM_TYPE : int32_t
#else
#define KELZO_ENUM_TYPE
#endif

/* A record's one-byte flag: 0 is false and any other value true. A byte rather than bool, so that a flag holding
 * another value than 0 or 1 still reads defined. */
typedef uint8_t kelzo_bool_t;

/* Numbers are fixed: callers pass them through as exit codes and inside Python exceptions. Statuses the runtime
 * does not name (a fault may inject any of 1 to 255) are values of the type too. */
typedef enum kelzo_status KELZO_ENUM_TYPE {
    KELZO_SUCCESS = 0,
    KELZO_UNINITIALIZED = 1,
    KELZO_INVALID_ARGUMENT = 2,
    KELZO_OUT_OF_HOST_MEMORY = 3,
    KELZO_TIMEOUT = 4,
    KELZO_INSUFFICIENT_BUFFER = 5,
    KELZO_INVALID_OPERATION = 6,
    KELZO_NOT_IMPLEMENTED = 7,
    KELZO_INTERNAL_FAILURE = 8,
    KELZO_DATA_ALIGNMENT_FAILURE = 9,
    KELZO_CHUNK_TOO_LARGE = 10,
    KELZO_INVALID_LOGGER_LEVEL = 11,
    KELZO_CLOSE_FAILURE = 12,
    KELZO_OPEN_FILE_FAILURE = 13,
    KELZO_FILE_OPERATION_FAILURE = 14,
    KELZO_UNSUPPORTED_CONTROL_PROTOCOL_VERSION = 15,
    KELZO_UNSUPPORTED_FW_VERSION = 16,
    KELZO_INVALID_CONTROL_RESPONSE = 17,
    KELZO_FW_CONTROL_FAILURE = 18,
    KELZO_SOCKET_FAILURE = 19,
    KELZO_INVALID_FIRMWARE = 20,
    KELZO_INVALID_QIM = 26,
    KELZO_INVALID_NETWORK_GROUP = 27,
    KELZO_DEVICE_IN_USE = 30,
    KELZO_EVENT_CREATE_FAIL = 34,
    KELZO_INVALID_FRAME = 40,
    KELZO_NETWORK_GROUP_NOT_ACTIVATED = 43,
    KELZO_SHUTDOWN_EVENT_SIGNALED = 57,
    KELZO_NOT_SUPPORTED = 60,
    KELZO_NOT_FOUND = 61,
    KELZO_STREAM_ABORT = 63,
    KELZO_NOT_AVAILABLE = 65,
    KELZO_QUEUE_IS_FULL = 66,
    KELZO_STATUS_COUNT
} kelzo_status;

typedef struct {
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
} kelzo_library_version_t;

/* Fills the runtime's version. KELZORT_SIM_VERSION ("a.b.c", or "fail") overrides it for tests. */
KELZORT_API kelzo_status kelzo_get_library_version(kelzo_library_version_t *version);

/* The text naming a status, or NULL for a number the runtime does not know. */
KELZORT_API const char *kelzo_get_status_message(kelzo_status status);

#ifdef __cplusplus
}
#endif

#endif
