/*
 * Delivers a device's planned notifications to registered callbacks on one background thread. set
 * stores a shared copy of the callback under a fresh generation number and schedules one delivery
 * for each plan with that id, starting the thread on first use. run fires the earliest due
 * delivery and drops any whose registration was removed or replaced. It calls the callback with
 * the mutex released, so the callback may call set or remove. The thread keeps its own shared_ptr
 * to State, so the state outlives a Notifier whose thread is detached. When m_generation reports
 * inherited, set and remove refuse, and destruction abandons the thread and state untouched.
 */
#include "sim/control/sim_notifier.hpp"

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>

namespace kelzort {
namespace sim {

namespace {
using Clock = std::chrono::steady_clock;
using CallbackPointer = std::shared_ptr<const Device::NotificationCallback>;

// The generation ties pending deliveries to this exact registration, so re-registering an id
// invalidates its older deliveries.
struct Registration {
    CallbackPointer callback;
    void *opaque = nullptr;
    uint64_t generation = 0;
};

// plan is an index into State::plans.
struct Delivery {
    Clock::time_point due;
    size_t plan;
    uint64_t generation; // the registration it was scheduled for
};
} // namespace

struct Notifier::State {
    State(Device &owner, std::vector<NotificationPlan> notification_plans)
        : device(&owner), plans(std::move(notification_plans))
    {}

    Device *device;
    const std::vector<NotificationPlan> plans;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<uint32_t, Registration> registrations; // by notification id
    std::vector<Delivery> pending;
    uint64_t generation = 0;
    uint32_t sequence = 0;
    bool stopped = false;
    // Set while a callback runs, so the destructor does not join a thread that is busy in caller
    // code.
    bool in_callback = false;

    // A delivery is current only when its id is still registered with the same generation number.
    bool is_current(const Delivery &delivery) const
    {
        const auto found = registrations.find(plans[delivery.plan].id);
        return (registrations.end() != found) && (found->second.generation == delivery.generation);
    }
};

Notifier::Notifier(Device &device, std::vector<NotificationPlan> plans)
    : m_state(std::make_shared<State>(device, std::move(plans)))
{}

Notifier::~Notifier()
{
    if (m_generation.inherited()) {
        // The state stays with what the parent's thread held of it.
        if (m_thread.joinable()) {
            support::abandon(std::move(m_thread));
        }
        support::abandon(std::move(m_state));
        return;
    }
    // Registrations are swapped out under the lock and destroyed after it is released.
    std::map<uint32_t, Registration> dropped;
    bool busy = false;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stopped = true;
        busy = m_state->in_callback;
        dropped.swap(m_state->registrations);
    }
    m_state->changed.notify_all();
    dropped.clear(); // outside the lock: destroying a callback may take the caller's own locks
    if (!m_thread.joinable()) {
        return;
    }
    // Joining the thread from within itself would throw, and joining while a callback runs would
    // wait on caller code. In those cases the thread is detached; it keeps State alive and sees
    // stopped once its callback returns.
    if (busy || (std::this_thread::get_id() == m_thread.get_id())) {
        m_thread.detach();
    } else {
        m_thread.join();
    }
}

kelzo_status Notifier::set(kelzo_notification_id_t id, const Device::NotificationCallback &callback, void *opaque)
{
    // Ids above KELZO_NOTIFICATION_ID_HEALTH_MONITOR_CLOCK_CHANGED_EVENT are rejected.
    if (static_cast<uint32_t>(id) > KELZO_NOTIFICATION_ID_HEALTH_MONITOR_CLOCK_CHANGED_EVENT) {
        return KELZO_INVALID_ARGUMENT;
    }
    if (m_generation.inherited()) {
        return KELZO_INTERNAL_FAILURE;
    }
    auto copy = std::make_shared<const Device::NotificationCallback>(callback);
    Registration replaced;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        auto &registration = m_state->registrations[id];
        // The old callback is moved out and destroyed only when set returns, outside the lock. The
        // new generation makes its pending deliveries stale: setting an id twice tags deliveries
        // 1, then 2, and run drops those tagged 1.
        replaced = std::move(registration);
        registration = Registration{std::move(copy), opaque, ++m_state->generation};
        const auto now = Clock::now();
        for (size_t i = 0; i < m_state->plans.size(); ++i) {
            if (m_state->plans[i].id == id) {
                // Every plan for this id is scheduled delay_ms from now; an id with no plan is
                // registered but never fires.
                m_state->pending.push_back(
                    {now + std::chrono::milliseconds(m_state->plans[i].delay_ms), i, registration.generation});
            }
        }
        if (!m_thread.joinable()) {
            // Through a lambda: a thread type named after the internal State would be exported with the
            // standard library's visibility.
            m_thread = std::thread([state = m_state] { run(state); });
        }
    }
    // Wakes the thread so it re-picks the earliest due delivery.
    m_state->changed.notify_all();
    return KELZO_SUCCESS;
}

kelzo_status Notifier::remove(kelzo_notification_id_t id)
{
    if (m_generation.inherited()) {
        return KELZO_INTERNAL_FAILURE;
    }
    // Removing an unregistered id still succeeds. No wake-up is sent, because the stale deliveries
    // are dropped on the thread's next pass.
    Registration removed;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        const auto found = m_state->registrations.find(id);
        if (m_state->registrations.end() != found) {
            removed = std::move(found->second);
            m_state->registrations.erase(found);
        }
    }
    return KELZO_SUCCESS;
}

void Notifier::run(std::shared_ptr<State> state)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    while (!state->stopped) {
        // Deliveries of removed or replaced registrations are dropped.
        auto &pending = state->pending;
        // Walks backwards so erasing does not shift the indices still to be visited.
        for (size_t i = pending.size(); i > 0; --i) {
            if (!state->is_current(pending[i - 1])) {
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i - 1));
            }
        }
        if (pending.empty()) {
            state->changed.wait(lock);
            continue;
        }
        size_t next = 0;
        for (size_t i = 1; i < pending.size(); ++i) {
            if (pending[i].due < pending[next].due) {
                next = i;
            }
        }
        if (Clock::now() < pending[next].due) {
            // A notify from set or the destructor can end the wait early, and the loop then
            // re-evaluates from the top.
            state->changed.wait_until(lock, pending[next].due);
            continue;
        }
        const auto delivery = pending[next];
        const auto &plan = state->plans[delivery.plan];
        // A zero interval makes the delivery one-shot. A periodic delivery advances from its due
        // time, not from now, so it does not drift: due at 100 with interval 50 becomes 150.
        if (0 == plan.interval_ms) {
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(next));
        } else {
            pending[next].due += std::chrono::milliseconds(plan.interval_ms);
        }
        // The entry exists, because this delivery passed is_current in this same pass under the
        // lock.
        const auto &registration = state->registrations[plan.id];
        CallbackPointer callback = registration.callback;
        void *opaque = registration.opaque;
        kelzo_notification_t notification{};
        notification.id = plan.id;
        // One sequence counter serves all ids, rising by one per delivery and wrapping at the
        // limit of uint32_t.
        notification.sequence = state->sequence++;
        notification.body = plan.body;
        Device &device = *state->device;

        // The callback pointer and opaque are copied first, so a set or remove made during the
        // callback cannot affect this call.
        state->in_callback = true;
        lock.unlock();
        try {
            if (callback && *callback) {
                (*callback)(device, notification, opaque);
            }
        } catch (...) {
            // Nobody can take a callback's failure from this thread; it must not end the process.
            std::cerr << "kelzort: a notification callback failed" << std::endl;
        }
        // The callback is released before relocking, because destroying the last copy may run
        // caller code.
        callback.reset(); // may be the last copy: destroyed with no lock held
        lock.lock();
        state->in_callback = false;
    }
}

} // namespace sim
} // namespace kelzort
