// Status 8 for an object whose runtime counterpart is gone (a released device, an ended activation).
#ifndef PYKELZORT_OBJECT_GONE_HPP
#define PYKELZORT_OBJECT_GONE_HPP

#include "exceptions.hpp"

#include <memory>

namespace kelzort {

[[noreturn]] inline void raise_object_gone()
{
    throw KelzoRTStatusException(std::to_string(static_cast<int>(KELZO_INTERNAL_FAILURE)));
}

// The object a weak reference observes, held for the span of a call; status 8 once it is gone.
template <typename T>
std::shared_ptr<T> lock_or_raise(const std::weak_ptr<T> &weak)
{
    auto held = weak.lock();
    if (!held) {
        raise_object_gone();
    }
    return held;
}

} // namespace kelzort

#endif
