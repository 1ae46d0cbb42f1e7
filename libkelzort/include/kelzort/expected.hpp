// A value of type T or a failing kelzo_status.
#ifndef KELZORT_EXPECTED_HPP
#define KELZORT_EXPECTED_HPP

#include "kelzort/status.h"

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>

namespace kelzort {

// Keeps the value in a std::optional beside a status; a value is present only when the status is
// KELZO_SUCCESS. Every way of emptying the object (move, release) sets KELZO_UNINITIALIZED, so
// has_value() answers false afterwards.
template <typename T>
class Expected final {
public:
    Expected(const T &value) : m_value(value), m_status(KELZO_SUCCESS) {}
    Expected(T &&value) : m_value(std::move(value)), m_status(KELZO_SUCCESS) {}
    // A failing status; KELZO_SUCCESS here is a caller bug and is turned into "no value".
    Expected(kelzo_status status) : m_status((KELZO_SUCCESS == status) ? KELZO_UNINITIALIZED : status) {}

    // Builds T from another type, for example an Expected<std::string> from a const char*. T
    // itself, kelzo_status and Expected are left out of this template so that they reach their own
    // constructors and are never taken as a U to convert.
    template <typename U, typename = std::enable_if_t<std::is_constructible<T, U &&>::value &&
                                                      !std::is_same<std::decay_t<U>, T>::value &&
                                                      !std::is_same<std::decay_t<U>, kelzo_status>::value &&
                                                      !std::is_same<std::decay_t<U>, Expected>::value>>
    Expected(U &&value) : m_value(T(std::forward<U>(value))), m_status(KELZO_SUCCESS)
    {}

    Expected(const Expected &) = default;
    Expected &operator=(const Expected &) = default;
    // The source is left with no value and KELZO_UNINITIALIZED, so a moved-from Expected reports
    // failure rather than success over a moved-out value.
    Expected(Expected &&other) noexcept(std::is_nothrow_move_constructible<T>::value)
        : m_value(std::move(other.m_value)), m_status(other.m_status)
    {
        other.m_value.reset();
        other.m_status = KELZO_UNINITIALIZED;
    }
    Expected &operator=(Expected &&other) noexcept(std::is_nothrow_move_assignable<T>::value)
    {
        // Without this guard, a self-move would run the reset below on its own value and lose it.
        if (this != &other) {
            m_value = std::move(other.m_value);
            m_status = other.m_status;
            other.m_value.reset();
            other.m_status = KELZO_UNINITIALIZED;
        }
        return *this;
    }

    bool has_value() const { return KELZO_SUCCESS == m_status; }
    explicit operator bool() const { return has_value(); }
    kelzo_status status() const { return m_status; }

    // The assert is the only check, and it is absent under NDEBUG, so callers test has_value() or
    // operator bool first.
    T &value() &
    {
        assert(has_value());
        return *m_value;
    }
    const T &value() const &
    {
        assert(has_value());
        return *m_value;
    }
    // Moves the value out of an rvalue Expected but leaves the status at success; release() also
    // marks the object empty.
    T &&value() &&
    {
        assert(has_value());
        return std::move(*m_value);
    }
    // After this, the object holds no value and its status is KELZO_UNINITIALIZED; calling it a
    // second time trips the assert.
    T release()
    {
        assert(has_value());
        T result = std::move(*m_value);
        m_value.reset();
        m_status = KELZO_UNINITIALIZED;
        return result;
    }

    // All four accessors go through value(), so they share its precondition.
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

private:
    std::optional<T> m_value;
    kelzo_status m_status;
};

} // namespace kelzort

#endif
