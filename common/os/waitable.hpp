// Waitable objects with millisecond timeouts: a manual-reset Event, a counting Semaphore, and a group
// that waits for any of several objects. Every call reports a kelzo_status.
#ifndef KELZORT_COMMON_OS_WAITABLE_HPP
#define KELZORT_COMMON_OS_WAITABLE_HPP

#include "kelzort/expected.hpp"
#include "kelzort/status.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kelzort {

class Waitable {
public:
    explicit Waitable(void *handle);
    Waitable(Waitable &&other);
    Waitable(const Waitable &) = delete;
    Waitable &operator=(const Waitable &) = delete;
    Waitable &operator=(Waitable &&) = delete;
    virtual ~Waitable();

    // Status 4 on timeout (nothing logged); the object's post-wait step runs after a successful wait.
    virtual kelzo_status wait(std::chrono::milliseconds timeout);
    virtual kelzo_status signal() = 0;
    virtual bool is_auto_reset() = 0;

    void *get_underlying_handle() { return m_handle; }

    // 4294967295 ms or more waits without end.
    static std::chrono::milliseconds INIFINITE_TIMEOUT() { return std::chrono::milliseconds(UINT32_MAX); }

protected:
    virtual kelzo_status post_wait() = 0;
    static kelzo_status wait_for_single_object(void *handle, std::chrono::milliseconds timeout);

    void *m_handle;
};

class Event final : public Waitable {
public:
    enum class State { signalled = 0, not_signalled = 1 };

    explicit Event(void *handle);
    Event(Event &&other);

    static Expected<Event> create(const State &initial_state);
    static Expected<std::shared_ptr<Event>> create_shared(const State &initial_state);

    kelzo_status signal() override;
    bool is_auto_reset() override { return false; }
    kelzo_status reset();

protected:
    kelzo_status post_wait() override { return KELZO_SUCCESS; }

private:
    static void *open_event_handle(const State &initial_state);
};

class Semaphore final : public Waitable {
public:
    explicit Semaphore(void *handle);
    Semaphore(Semaphore &&other);

    static Expected<Semaphore> create(uint32_t initial_count);
    static Expected<std::shared_ptr<Semaphore>> create_shared(uint32_t initial_count);

    kelzo_status signal() override;
    bool is_auto_reset() override { return true; }

protected:
    kelzo_status post_wait() override { return KELZO_SUCCESS; }

private:
    static void *open_semaphore_handle(uint32_t initial_count);
};

// Borrows its objects: they must outlive the group.
class WaitableGroup final {
public:
    explicit WaitableGroup(std::vector<std::reference_wrapper<Waitable>> &&waitables);

    // The index of the object that ended the wait (the lowest one when several are signalled).
    Expected<size_t> wait_any(std::chrono::milliseconds timeout);

private:
    static std::vector<void *> make_handles_vector(const std::vector<std::reference_wrapper<Waitable>> &waitables);

    std::vector<std::reference_wrapper<Waitable>> m_waitables;
    std::vector<void *> m_handles;
};

// Milliseconds as the OS wait takes them: values past 32 bits wait without end, others keep their low 32 bits.
uint32_t to_os_timeout(std::chrono::milliseconds timeout);

} // namespace kelzort

#endif
