// Delivers a simulated device's notifications to the callbacks registered for them, on a thread of the
// runtime's own. A notification of the device set is sent once a callback for its id is registered: after its
// delay, then again every interval while the registration lasts.
//
// Callbacks run with no lock of the runtime held, and are copied, called and destroyed outside it: a callback
// may take a lock of the caller's (an interpreter lock) that the caller holds while it registers, removes or
// destroys, and nothing waits for a running callback, so neither side can deadlock the other.
#ifndef KELZORT_SIM_NOTIFIER_HPP
#define KELZORT_SIM_NOTIFIER_HPP

#include "kelzort/device.hpp"
#include "state/device_description.hpp"
#include "support/fork_generation.hpp"

#include <memory>
#include <thread>
#include <vector>

namespace kelzort {
namespace sim {

class Notifier final {
public:
    Notifier(Device &device, std::vector<NotificationPlan> plans);
    // Drops every registration. The thread is joined, unless a callback is running: then it finishes that
    // callback on its own and ends. In the child of a fork made since, the thread is the parent's: the notifier
    // is abandoned, registrations and all, and its calls give 8.
    ~Notifier();
    Notifier(const Notifier &) = delete;
    Notifier &operator=(const Notifier &) = delete;

    // Replaces an earlier registration for the id; 2 for an id outside the enumeration.
    kelzo_status set(kelzo_notification_id_t id, const Device::NotificationCallback &callback, void *opaque);
    // Removing an id with no registration succeeds.
    kelzo_status remove(kelzo_notification_id_t id);

private:
    struct State;
    static void run(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state; // shared with the thread, which may outlive this object
    const support::ForkGeneration m_generation;
    std::thread m_thread;
};

} // namespace sim
} // namespace kelzort

#endif
