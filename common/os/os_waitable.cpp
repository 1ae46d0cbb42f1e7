#include "common/os/os_waitable.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kelzort {
namespace os {

namespace {

struct WaitObject {
    int fd;
    bool auto_reset;
    // Semaphores only: units released and not yet taken. The counter is raised before a unit is written and
    // lowered after one is read, so it never undercounts what the eventfd holds.
    std::atomic<uint32_t> units;
};

WaitObject *as_object(void *handle) { return static_cast<WaitObject *>(handle); }

void *create_object(unsigned int initial, bool auto_reset)
{
    int flags = EFD_CLOEXEC | EFD_NONBLOCK | (auto_reset ? EFD_SEMAPHORE : 0);
    int fd = eventfd(initial, flags);
    if (fd < 0) {
        return nullptr;
    }
    auto *object = new (std::nothrow) WaitObject{fd, auto_reset, {initial}};
    if (nullptr == object) {
        close(fd);
        errno = ENOMEM;
    }
    return object;
}

bool add_one(void *handle)
{
    if (nullptr == handle) {
        errno = EBADF;
        return false;
    }
    const uint64_t one = 1;
    while (true) {
        ssize_t written = write(as_object(handle)->fd, &one, sizeof(one));
        if (written == static_cast<ssize_t>(sizeof(one))) {
            return true;
        }
        if ((written < 0) && (EINTR == errno)) {
            continue;
        }
        return false;
    }
}

// Tries to take what makes the object signalled without blocking: one unit of a semaphore, or
// (for reset) the whole count of an event. False with EAGAIN when there was nothing to take.
bool take(int fd)
{
    uint64_t value = 0;
    while (true) {
        ssize_t got = read(fd, &value, sizeof(value));
        if (got == static_cast<ssize_t>(sizeof(value))) {
            return true;
        }
        if ((got < 0) && (EINTR == errno)) {
            continue;
        }
        return false;
    }
}

using Clock = std::chrono::steady_clock;

// Milliseconds left for poll: -1 without end, otherwise capped to what poll accepts.
int poll_timeout(bool infinite, Clock::time_point deadline)
{
    if (infinite) {
        return -1;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
        return 0;
    }
    // Round up so a wait never ends before its deadline.
    if (Clock::now() + std::chrono::milliseconds(left) < deadline) {
        ++left;
    }
    return (left > 0x7FFFFFFF) ? 0x7FFFFFFF : static_cast<int>(left);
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
    if (add_one(handle)) {
        return true;
    }
    // A counter that cannot grow further is already signalled.
    return EAGAIN == errno;
}

bool reset_event(void *handle)
{
    if (nullptr == handle) {
        errno = EBADF;
        return false;
    }
    if (take(as_object(handle)->fd)) {
        return true;
    }
    return EAGAIN == errno;
}

bool release_semaphore(void *handle)
{
    if (nullptr == handle) {
        errno = EBADF;
        return false;
    }
    auto &units = as_object(handle)->units;
    uint32_t current = units.load();
    do {
        if (current >= SEMAPHORE_MAX_COUNT) {
            errno = EOVERFLOW;
            return false;
        }
    } while (!units.compare_exchange_weak(current, current + 1));
    if (add_one(handle)) {
        return true;
    }
    const int error = errno;
    units.fetch_sub(1);
    errno = error;
    return false;
}

void close_handle(void *handle)
{
    if (nullptr == handle) {
        return;
    }
    close(as_object(handle)->fd);
    delete as_object(handle);
}

WaitResult wait_for_single(void *handle, uint32_t timeout_ms)
{
    return wait_for_any(&handle, 1, timeout_ms).result;
}

WaitAnyResult wait_for_any(void *const *handles, size_t count, uint32_t timeout_ms)
{
    if ((nullptr == handles) || (0 == count)) {
        errno = EINVAL;
        return {WaitResult::FAILED, 0};
    }
    // Waits allocate nothing for the usual few objects.
    constexpr size_t INLINE_COUNT = 16;
    pollfd inline_fds[INLINE_COUNT];
    std::vector<pollfd> heap_fds;
    pollfd *fds = inline_fds;
    if (count > INLINE_COUNT) {
        heap_fds.resize(count);
        fds = heap_fds.data();
    }
    for (size_t i = 0; i < count; i++) {
        if (nullptr == handles[i]) {
            errno = EBADF;
            return {WaitResult::FAILED, 0};
        }
        fds[i] = pollfd{as_object(handles[i])->fd, POLLIN, 0};
    }

    const bool infinite = (WAIT_INFINITE == timeout_ms);
    const auto deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : timeout_ms);
    while (true) {
        int ready = poll(fds, static_cast<nfds_t>(count), poll_timeout(infinite, deadline));
        if (ready < 0) {
            if (EINTR == errno) {
                continue;
            }
            return {WaitResult::FAILED, 0};
        }
        for (size_t i = 0; (ready > 0) && (i < count); i++) {
            if (fds[i].revents & (POLLERR | POLLNVAL)) {
                errno = EBADF;
                return {WaitResult::FAILED, i};
            }
            if (0 == (fds[i].revents & POLLIN)) {
                continue;
            }
            if (!as_object(handles[i])->auto_reset) {
                return {WaitResult::SIGNALLED, i};
            }
            if (take(fds[i].fd)) {
                as_object(handles[i])->units.fetch_sub(1);
                return {WaitResult::SIGNALLED, i};
            }
            if (EAGAIN != errno) {
                return {WaitResult::FAILED, i};
            }
            // Another waiter took the unit first; look further, then wait again.
        }
        if (!infinite && (Clock::now() >= deadline)) {
            return {WaitResult::TIMEOUT, 0};
        }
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
