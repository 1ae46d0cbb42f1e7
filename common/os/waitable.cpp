/*
 * Wraps OS wait handles in owning objects: a manual-reset Event and a counting Semaphore share
 * Waitable, which closes the handle on destruction and hands it over on move. Factories open a
 * handle, log a failed open, and wrap it either by value or in a shared_ptr. Waitable::wait and
 * WaitableGroup::wait_any both pass the millisecond timeout through to_os_timeout and map the OS
 * result to a status, and wait then runs the derived post_wait step. A WaitableGroup reads its
 * members' handles once at construction, so those objects must keep their handles while the group
 * is used.
 */
#include "common/os/waitable.hpp"

#include "common/check.hpp"
#include "common/os/os_waitable.hpp"

#include <cstdint>
#include <new>

namespace kelzort {

namespace {

uintptr_t handle_number(void *handle) { return reinterpret_cast<uintptr_t>(handle); }

// An Event or Semaphore that owns a freshly opened handle; a null handle means the open failed.
template <typename T>
Expected<T> owner_of(void *handle)
{
    // A null handle becomes an error status, so a caller never gets an object that holds null.
    if (nullptr == handle) {
        return KELZO_EVENT_CREATE_FAIL;
    }
    return T(handle);
}

// The same, shared; the handle is closed when the object cannot be allocated.
template <typename T>
Expected<std::shared_ptr<T>> shared_owner_of(void *handle)
{
    CHECK(nullptr != handle, KELZO_EVENT_CREATE_FAIL);
    // With std::nothrow a failed allocation yields null instead of throwing; the handle has no
    // owner yet, so it is closed here or it would stay open.
    auto res = std::shared_ptr<T>(new (std::nothrow) T(handle));
    if (nullptr == res) {
        os::close_handle(handle);
    }
    CHECK_NOT_NULL(res, KELZO_OUT_OF_HOST_MEMORY);
    return res;
}

} // namespace

uint32_t to_os_timeout(std::chrono::milliseconds timeout)
{
    const auto count = timeout.count();
    // Counts above UINT32_MAX become os::WAIT_INFINITE; smaller ones pass through unchanged, so
    // 5000 ms stays 5000.
    if (count > static_cast<int64_t>(UINT32_MAX)) {
        return os::WAIT_INFINITE;
    }
    return static_cast<uint32_t>(static_cast<uint64_t>(count) & 0xFFFFFFFFu);
}

Waitable::Waitable(void *handle) : m_handle(handle) {}

// The source gives up its handle, so its destructor skips the close and the handle is closed only
// once.
Waitable::Waitable(Waitable &&other) : m_handle(other.m_handle) { other.m_handle = nullptr; }

Waitable::~Waitable()
{
    if (nullptr != m_handle) {
        os::close_handle(m_handle);
    }
}

kelzo_status Waitable::wait(std::chrono::milliseconds timeout)
{
    const auto status = wait_for_single_object(m_handle, timeout);
    // A timeout returns before CHECK_SUCCESS and post_wait, so it is not checked as an error and
    // the post-wait step does not run.
    if (KELZO_TIMEOUT == status) {
        return status;
    }
    CHECK_SUCCESS(status);
    CHECK_SUCCESS(post_wait());
    return KELZO_SUCCESS;
}

kelzo_status Waitable::wait_for_single_object(void *handle, std::chrono::milliseconds timeout)
{
    switch (os::wait_for_single(handle, to_os_timeout(timeout))) {
    case os::WaitResult::SIGNALLED:
        return KELZO_SUCCESS;
    case os::WaitResult::TIMEOUT:
        return KELZO_TIMEOUT;
    case os::WaitResult::FAILED:
    // Any result other than signalled or timeout, including unknown values, is logged and reported
    // as an internal failure.
    default:
        KELZORT_LOG_ERROR_AT("WaitForSingleObject on handle={:X} returned WAIT_FAILED, last_error={}",
                             handle_number(handle), os::last_error());
        return KELZO_INTERNAL_FAILURE;
    }
}

Event::Event(void *handle) : Waitable(handle) {}

Event::Event(Event &&other) : Waitable(std::move(other)) {}

void *Event::open_event_handle(const State &initial_state)
{
    void *handle = os::create_event(State::signalled == initial_state);
    if (nullptr == handle) {
        KELZORT_LOG_ERROR_AT("Call to CreateEventA failed with last_error={}", os::last_error());
    }
    return handle;
}

Expected<Event> Event::create(const State &initial_state) { return owner_of<Event>(open_event_handle(initial_state)); }

Expected<std::shared_ptr<Event>> Event::create_shared(const State &initial_state)
{
    return shared_owner_of<Event>(open_event_handle(initial_state));
}

kelzo_status Event::signal()
{
    if (!os::set_event(m_handle)) {
        KELZORT_LOG_ERROR_AT("SetEvent on handle={:X} failed with last_error={}", handle_number(m_handle),
                             os::last_error());
        return KELZO_INTERNAL_FAILURE;
    }
    return KELZO_SUCCESS;
}

kelzo_status Event::reset()
{
    if (!os::reset_event(m_handle)) {
        KELZORT_LOG_ERROR_AT("ResetEvent on handle={:X} failed with last_error={}", handle_number(m_handle),
                             os::last_error());
        return KELZO_INTERNAL_FAILURE;
    }
    return KELZO_SUCCESS;
}

Semaphore::Semaphore(void *handle) : Waitable(handle) {}

Semaphore::Semaphore(Semaphore &&other) : Waitable(std::move(other)) {}

void *Semaphore::open_semaphore_handle(uint32_t initial_count)
{
    void *handle = os::create_semaphore(initial_count);
    if (nullptr == handle) {
        KELZORT_LOG_ERROR_AT("Call to CreateSemaphoreA failed with last_error={}", os::last_error());
    }
    return handle;
}

Expected<Semaphore> Semaphore::create(uint32_t initial_count)
{
    return owner_of<Semaphore>(open_semaphore_handle(initial_count));
}

Expected<std::shared_ptr<Semaphore>> Semaphore::create_shared(uint32_t initial_count)
{
    return shared_owner_of<Semaphore>(open_semaphore_handle(initial_count));
}

kelzo_status Semaphore::signal()
{
    if (!os::release_semaphore(m_handle)) {
        KELZORT_LOG_ERROR_AT("ReleaseSemaphore on handle={:X} failed with last_error={}", handle_number(m_handle),
                             os::last_error());
        return KELZO_INTERNAL_FAILURE;
    }
    return KELZO_SUCCESS;
}

WaitableGroup::WaitableGroup(std::vector<std::reference_wrapper<Waitable>> &&waitables)
    : m_waitables(std::move(waitables)), m_handles(make_handles_vector(m_waitables))
{}

std::vector<void *> WaitableGroup::make_handles_vector(const std::vector<std::reference_wrapper<Waitable>> &waitables)
{
    std::vector<void *> handles;
    handles.reserve(waitables.size());
    for (auto &waitable : waitables) {
        handles.push_back(waitable.get().get_underlying_handle());
    }
    return handles;
}

Expected<size_t> WaitableGroup::wait_any(std::chrono::milliseconds timeout)
{
    // The handles were gathered in the order of m_waitables, so the index the OS reports is also
    // an index into the waitables that were passed in.
    const auto outcome = os::wait_for_any(m_handles.data(), m_handles.size(), to_os_timeout(timeout));
    switch (outcome.result) {
    case os::WaitResult::SIGNALLED:
        return outcome.index;
    case os::WaitResult::TIMEOUT:
        return KELZO_TIMEOUT;
    case os::WaitResult::FAILED:
    default:
        KELZORT_LOG_ERROR_AT("WaitForMultipleObjects returned {}, last_error={}", "WAIT_FAILED", os::last_error());
        return KELZO_INTERNAL_FAILURE;
    }
}

} // namespace kelzort
