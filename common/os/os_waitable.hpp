// Host OS layer under the waitable objects: events and semaphores kept in user space (a count, and the threads
// asleep on it). A handle is an opaque pointer; null means the object could not be created (errno tells why).
#ifndef KELZORT_COMMON_OS_OS_WAITABLE_HPP
#define KELZORT_COMMON_OS_OS_WAITABLE_HPP

#include <cstddef>
#include <cstdint>

namespace kelzort {
namespace os {

// A timeout of this many milliseconds waits without end.
constexpr uint32_t WAIT_INFINITE = 0xFFFFFFFFu;
// A semaphore never holds more units than this.
constexpr uint32_t SEMAPHORE_MAX_COUNT = 0x7FFFFFFFu;

enum class WaitResult { SIGNALLED, TIMEOUT, FAILED };

struct WaitAnyResult {
    WaitResult result;
    size_t index; // valid when result is SIGNALLED
};

// Manual-reset event: stays signalled for every waiter until reset.
void *create_event(bool initially_signalled);
// Counting semaphore: each successful wait takes one unit. Null with EINVAL above SEMAPHORE_MAX_COUNT.
void *create_semaphore(uint32_t initial_count);

bool set_event(void *handle);
bool reset_event(void *handle);
// False with EOVERFLOW when the semaphore already holds SEMAPHORE_MAX_COUNT units.
bool release_semaphore(void *handle);
void close_handle(void *handle);

// Waits for one handle; a semaphore's unit is taken when the wait succeeds.
WaitResult wait_for_single(void *handle, uint32_t timeout_ms);
// Waits for any of the handles; the lowest signalled index wins.
WaitAnyResult wait_for_any(void *const *handles, size_t count, uint32_t timeout_ms);

// The error number of the last failed call on this thread.
int last_error();

// Names the calling thread (the OS keeps at most 15 characters, so longer names are cut).
void set_current_thread_name(const char *name);

} // namespace os
} // namespace kelzort

#endif
