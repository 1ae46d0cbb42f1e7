/*
 * Converts a binary network address to text with inet_ntop, and each call holds a
 * SocketModuleWrapper while it runs. Module start and end do nothing here but report success. Only
 * the instance made by create() owns the module, and a move passes that ownership on.
 */
#include "common/os/socket.hpp"

#include "common/check.hpp"

#include <arpa/inet.h>
#include <cerrno>

namespace kelzort {
namespace Socket {

kelzo_status SocketModuleWrapper::init_module() { return KELZO_SUCCESS; }

kelzo_status SocketModuleWrapper::free_module() { return KELZO_SUCCESS; }

Expected<SocketModuleWrapper> SocketModuleWrapper::create()
{
    CHECK_SUCCESS(init_module());
    return SocketModuleWrapper();
}

SocketModuleWrapper::SocketModuleWrapper(SocketModuleWrapper &&other) : m_owns_module(other.m_owns_module)
{
    other.m_owns_module = false;
}

SocketModuleWrapper::~SocketModuleWrapper()
{
    if (m_owns_module && (KELZO_SUCCESS != free_module())) {
        KELZORT_LOG_ERROR_AT("Failed to free socket module.");
    }
}

kelzo_status ntop(int af, const void *src, char *dst, int size)
{
    CHECK_ARG_NOT_NULL(src);
    CHECK_ARG_NOT_NULL(dst);
    TRY(module, SocketModuleWrapper::create());
    (void)module;

    // A negative size becomes 0, so inet_ntop gets no room and fails instead of reading the sign
    // bit as a huge length.
    const socklen_t dst_size = (size > 0) ? static_cast<socklen_t>(size) : 0;
    CHECK(nullptr != inet_ntop(af, src, dst, dst_size), KELZO_SOCKET_FAILURE, "Failed inet_ntop. WSALE={}", errno);
    return KELZO_SUCCESS;
}

} // namespace Socket
} // namespace kelzort
