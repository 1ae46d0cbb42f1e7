#include "common/os/os_waitable.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <pthread.h>

namespace kelzort {
namespace os {

namespace {

// A waiter that sleeps until one of the objects it registered with is signalled.
struct Parker {
    std::mutex mutex;
    std::condition_variable condition;
    bool woken = false;

    void wake()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            woken = true;
        }
        condition.notify_one();
    }
};

// Kept in user space: a signal nobody sleeps on and a wait that finds its object ready take no lock and make no
// system call. The count and the number of sleepers are read crosswise (a signal adds to the count and then looks
// for sleepers, a waiter registers and then looks at the count again), so no wake-up is lost.
struct WaitObject {
    std::atomic<uint64_t> count{0}; // a semaphore's units; an event's 1 (signalled) or 0
    bool auto_reset = false;        // a semaphore: a successful wait takes one unit
    std::atomic<uint32_t> sleepers{0};
    std::mutex mutex; // over waiters
    std::vector<std::shared_ptr<Parker>> waiters;
};

// Each thread sleeps on a parker of its own, held shared so that a signaller may wake it after letting go of the
// object: a late wake only makes a later wait of that thread look at its objects once more.
std::shared_ptr<Parker> this_thread_parker()
{
    thread_local const auto parker = std::make_shared<Parker>();
    return parker;
}

WaitObject *as_object(void *handle) { return static_cast<WaitObject *>(handle); }

void *create_object(uint64_t initial, bool auto_reset)
{
    auto *object = new (std::nothrow) WaitObject();
    if (nullptr == object) {
        errno = ENOMEM;
        return nullptr;
    }
    object->count = initial;
    object->auto_reset = auto_reset;
    return object;
}

void wake_waiters(WaitObject &object)
{
    if (0 == object.sleepers.load()) {
        return;
    }
    // Nearly always one sleeper: it is woken without holding the object, and without allocating.
    std::shared_ptr<Parker> first;
    std::vector<std::shared_ptr<Parker>> others;
    {
        std::lock_guard<std::mutex> lock(object.mutex);
        if (!object.waiters.empty()) {
            first = object.waiters.front();
            others.assign(object.waiters.begin() + 1, object.waiters.end());
        }
    }
    if (nullptr != first) {
        first->wake();
    }
    for (auto &parker : others) {
        parker->wake();
    }
}

bool try_take(WaitObject &object)
{
    if (!object.auto_reset) {
        return 0 != object.count.load();
    }
    auto count = object.count.load();
    while (0 != count) {
        if (object.count.compare_exchange_weak(count, count - 1)) {
            return true;
        }
    }
    return false;
}

void register_waiter(WaitObject &object, const std::shared_ptr<Parker> &parker)
{
    std::lock_guard<std::mutex> lock(object.mutex);
    object.waiters.push_back(parker);
    object.sleepers++;
}

void unregister_waiter(WaitObject &object, const std::shared_ptr<Parker> &parker)
{
    std::lock_guard<std::mutex> lock(object.mutex);
    object.waiters.erase(std::remove(object.waiters.begin(), object.waiters.end(), parker), object.waiters.end());
    object.sleepers--;
}

} // namespace

void *create_event(bool initially_signalled) { return create_object(initially_signalled ? 1 : 0, false); }

void *create_semaphore(uint32_t initial_count)
{
    if (initial_count > SEMAPHORE_MAX_COUNT) {
        errno = EINVAL;
        return nullptr;
    }
    return create_object(initial_count, true);
}

bool set_event(void *handle)
{
    if (nullptr == handle) {
        errno = EBADF;
        return false;
    }
    auto &object = *as_object(handle);
    object.count = 1;
    wake_waiters(object);
    return true;
}

bool reset_event(void *handle)
{
    if (nullptr == handle) {
        errno = EBADF;
        return false;
    }
    as_object(handle)->count = 0;
    return true;
}

bool release_semaphore(void *handle)
{
    if (nullptr == handle) {
        errno = EBADF;
        return false;
    }
    auto &object = *as_object(handle);
    auto count = object.count.load();
    do {
        if (count >= SEMAPHORE_MAX_COUNT) {
            errno = EOVERFLOW;
            return false;
        }
    } while (!object.count.compare_exchange_weak(count, count + 1));
    wake_waiters(object);
    return true;
}

void close_handle(void *handle) { delete as_object(handle); }

WaitResult wait_for_single(void *handle, uint32_t timeout_ms) { return wait_for_any(&handle, 1, timeout_ms).result; }

WaitAnyResult wait_for_any(void *const *handles, size_t count, uint32_t timeout_ms)
{
    if ((nullptr == handles) || (0 == count)) {
        errno = EINVAL;
        return {WaitResult::FAILED, 0};
    }
    for (size_t i = 0; i < count; i++) {
        if (nullptr == handles[i]) {
            errno = EBADF;
            return {WaitResult::FAILED, 0};
        }
    }

    if (0 == timeout_ms) {
        // A look, as loops make between frames: no clock, no registration.
        for (size_t i = 0; i < count; i++) {
            if (try_take(*as_object(handles[i]))) {
                return {WaitResult::SIGNALLED, i};
            }
        }
        return {WaitResult::TIMEOUT, 0};
    }

    using Clock = std::chrono::steady_clock;
    const bool infinite = (WAIT_INFINITE == timeout_ms);
    const auto deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : timeout_ms);
    const auto parker = this_thread_parker();
    bool registered = false;
    auto unregister = [&]() {
        if (registered) {
            for (size_t i = 0; i < count; i++) {
                unregister_waiter(*as_object(handles[i]), parker);
            }
        }
    };

    while (true) {
        // The lowest index that is signalled wins.
        for (size_t i = 0; i < count; i++) {
            if (try_take(*as_object(handles[i]))) {
                unregister();
                return {WaitResult::SIGNALLED, i};
            }
        }
        if (!infinite && (Clock::now() >= deadline)) {
            unregister();
            return {WaitResult::TIMEOUT, 0};
        }
        if (!registered) {
            {
                std::lock_guard<std::mutex> lock(parker->mutex);
                parker->woken = false;
            }
            // Look once more once registered: a signal between the look and the registration is not lost.
            for (size_t i = 0; i < count; i++) {
                register_waiter(*as_object(handles[i]), parker);
            }
            registered = true;
            continue;
        }
        std::unique_lock<std::mutex> lock(parker->mutex);
        if (infinite) {
            parker->condition.wait(lock, [&parker]() { return parker->woken; });
        } else {
            parker->condition.wait_until(lock, deadline, [&parker]() { return parker->woken; });
        }
        parker->woken = false;
    }
}

int last_error() { return errno; }

void set_current_thread_name(const char *name)
{
    std::string cut(name);
    if (cut.size() > 15) {
        cut.resize(15);
    }
    (void)pthread_setname_np(pthread_self(), cut.c_str());
}

} // namespace os
} // namespace kelzort
