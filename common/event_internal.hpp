// Waiting for an object or a shared shutdown event, whichever fires first.
#ifndef KELZORT_COMMON_EVENT_INTERNAL_HPP
#define KELZORT_COMMON_EVENT_INTERNAL_HPP

#include "common/os/waitable.hpp"

#include <memory>

namespace kelzort {

class WaitOrShutdown final {
public:
    WaitOrShutdown(std::shared_ptr<Waitable> waitable, std::shared_ptr<Event> shutdown_event);

    // Success when the object fired, 57 when the shutdown event did (it wins when both are signalled), 4 on timeout.
    kelzo_status wait(std::chrono::milliseconds timeout);

private:
    static constexpr size_t SHUTDOWN_INDEX = 0;

    std::shared_ptr<Waitable> m_waitable;
    std::shared_ptr<Event> m_shutdown_event;
    WaitableGroup m_group;
};

} // namespace kelzort

#endif
