// Network address text. The socket module needs no start-up on this platform; the wrapper keeps the
// start/end pairing of the interface.
#ifndef KELZORT_COMMON_OS_SOCKET_HPP
#define KELZORT_COMMON_OS_SOCKET_HPP

#include "kelzort/expected.hpp"

namespace kelzort {
namespace Socket {

class SocketModuleWrapper final {
public:
    static Expected<SocketModuleWrapper> create();
    SocketModuleWrapper(SocketModuleWrapper &&other);
    SocketModuleWrapper(const SocketModuleWrapper &) = delete;
    SocketModuleWrapper &operator=(const SocketModuleWrapper &) = delete;
    SocketModuleWrapper &operator=(SocketModuleWrapper &&) = delete;
    ~SocketModuleWrapper();

private:
    SocketModuleWrapper() : m_owns_module(true) {}
    static kelzo_status init_module();
    static kelzo_status free_module();

    bool m_owns_module;
};

// On success dst holds the address as null-terminated text.
kelzo_status ntop(int af, const void *src, char *dst, int size);

} // namespace Socket
} // namespace kelzort

#endif
