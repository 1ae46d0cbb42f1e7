/*
 * Waits on a group of two members, the shutdown event and an object, and maps the index that fired
 * to a status.
 */
#include "common/event_internal.hpp"

#include "common/check.hpp"

namespace kelzort {

// The shutdown event is listed first so that its index is SHUTDOWN_INDEX.
WaitOrShutdown::WaitOrShutdown(std::shared_ptr<Waitable> waitable, std::shared_ptr<Event> shutdown_event)
    : m_waitable(std::move(waitable)), m_shutdown_event(std::move(shutdown_event)),
      m_group({std::ref(static_cast<Waitable &>(*m_shutdown_event)), std::ref(*m_waitable)})
{}

kelzo_status WaitOrShutdown::wait(std::chrono::milliseconds timeout)
{
    auto index = m_group.wait_any(timeout);
    // Tested before CHECK_EXPECTED, so a timeout returns without an error log.
    if (KELZO_TIMEOUT == index.status()) {
        return KELZO_TIMEOUT;
    }
    CHECK_EXPECTED(index);
    if (SHUTDOWN_INDEX == index.value()) {
        return KELZO_SHUTDOWN_EVENT_SIGNALED;
    }
    return KELZO_SUCCESS;
}

} // namespace kelzort
