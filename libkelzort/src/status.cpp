/*
 * Implements the C entry points that name a status code and report the library version.
 * kelzo_get_status_message scans a fixed table linearly and returns nullptr for codes not in it.
 * kelzo_get_library_version reports the compiled-in version unless KELZORT_SIM_VERSION is set and
 * non-empty, in which case "fail" forces KELZO_INTERNAL_FAILURE and any other value must be
 * exactly three dot-separated unsigned numbers.
 */
#include "kelzort/status.h"
#include "kelzort/version.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct StatusText {
    kelzo_status status;
    const char *text;
};

// Each name spells its enumerator; a code left out of this table has no message.
constexpr StatusText STATUS_TEXTS[] = {
    {KELZO_SUCCESS, "KELZO_SUCCESS"},
    {KELZO_UNINITIALIZED, "KELZO_UNINITIALIZED"},
    {KELZO_INVALID_ARGUMENT, "KELZO_INVALID_ARGUMENT"},
    {KELZO_OUT_OF_HOST_MEMORY, "KELZO_OUT_OF_HOST_MEMORY"},
    {KELZO_TIMEOUT, "KELZO_TIMEOUT"},
    {KELZO_INSUFFICIENT_BUFFER, "KELZO_INSUFFICIENT_BUFFER"},
    {KELZO_INVALID_OPERATION, "KELZO_INVALID_OPERATION"},
    {KELZO_NOT_IMPLEMENTED, "KELZO_NOT_IMPLEMENTED"},
    {KELZO_INTERNAL_FAILURE, "KELZO_INTERNAL_FAILURE"},
    {KELZO_DATA_ALIGNMENT_FAILURE, "KELZO_DATA_ALIGNMENT_FAILURE"},
    {KELZO_CHUNK_TOO_LARGE, "KELZO_CHUNK_TOO_LARGE"},
    {KELZO_INVALID_LOGGER_LEVEL, "KELZO_INVALID_LOGGER_LEVEL"},
    {KELZO_CLOSE_FAILURE, "KELZO_CLOSE_FAILURE"},
    {KELZO_OPEN_FILE_FAILURE, "KELZO_OPEN_FILE_FAILURE"},
    {KELZO_FILE_OPERATION_FAILURE, "KELZO_FILE_OPERATION_FAILURE"},
    {KELZO_UNSUPPORTED_CONTROL_PROTOCOL_VERSION, "KELZO_UNSUPPORTED_CONTROL_PROTOCOL_VERSION"},
    {KELZO_UNSUPPORTED_FW_VERSION, "KELZO_UNSUPPORTED_FW_VERSION"},
    {KELZO_INVALID_CONTROL_RESPONSE, "KELZO_INVALID_CONTROL_RESPONSE"},
    {KELZO_FW_CONTROL_FAILURE, "KELZO_FW_CONTROL_FAILURE"},
    {KELZO_SOCKET_FAILURE, "KELZO_SOCKET_FAILURE"},
    {KELZO_INVALID_FIRMWARE, "KELZO_INVALID_FIRMWARE"},
    {KELZO_INVALID_QIM, "KELZO_INVALID_QIM"},
    {KELZO_INVALID_NETWORK_GROUP, "KELZO_INVALID_NETWORK_GROUP"},
    {KELZO_DEVICE_IN_USE, "KELZO_DEVICE_IN_USE"},
    {KELZO_EVENT_CREATE_FAIL, "KELZO_EVENT_CREATE_FAIL"},
    {KELZO_INVALID_FRAME, "KELZO_INVALID_FRAME"},
    {KELZO_NETWORK_GROUP_NOT_ACTIVATED, "KELZO_NETWORK_GROUP_NOT_ACTIVATED"},
    {KELZO_SHUTDOWN_EVENT_SIGNALED, "KELZO_SHUTDOWN_EVENT_SIGNALED"},
    {KELZO_NOT_SUPPORTED, "KELZO_NOT_SUPPORTED"},
    {KELZO_NOT_FOUND, "KELZO_NOT_FOUND"},
    {KELZO_STREAM_ABORT, "KELZO_STREAM_ABORT"},
    {KELZO_NOT_AVAILABLE, "KELZO_NOT_AVAILABLE"},
    {KELZO_QUEUE_IS_FULL, "KELZO_QUEUE_IS_FULL"},
};

} // namespace

extern "C" const char *kelzo_get_status_message(kelzo_status status)
{
    for (const auto &entry : STATUS_TEXTS) {
        if (entry.status == status) {
            return entry.text;
        }
    }
    return nullptr;
}

extern "C" kelzo_status kelzo_get_library_version(kelzo_library_version_t *version)
{
    // A null output pointer is rejected before the environment is read.
    if (nullptr == version) {
        return KELZO_INVALID_ARGUMENT;
    }
    const char *override_text = std::getenv("KELZORT_SIM_VERSION");
    if ((nullptr != override_text) && ('\0' != override_text[0])) {
        if (0 == std::strcmp(override_text, "fail")) {
            return KELZO_INTERNAL_FAILURE;
        }
        unsigned major = 0, minor = 0, revision = 0;
        char rest = 0;
        // The trailing %c catches extra text: "1.2.3" converts three items and passes, while
        // "1.2.3x" converts four and "1.2" two, both rejected with KELZO_INVALID_ARGUMENT before
        // *version is touched.
        if (3 != std::sscanf(override_text, "%u.%u.%u%c", &major, &minor, &revision, &rest)) {
            return KELZO_INVALID_ARGUMENT;
        }
        *version = {major, minor, revision};
        return KELZO_SUCCESS;
    }
    *version = {KELZORT_VERSION_MAJOR, KELZORT_VERSION_MINOR, KELZORT_VERSION_REVISION};
    return KELZO_SUCCESS;
}
