// What the module registers with the runtime for a Python notification callback. The runtime calls, copies and
// destroys it on threads of its own, so every touch of a Python object takes the interpreter lock first.
#ifndef PYKELZORT_NOTIFICATION_FORWARDER_HPP
#define PYKELZORT_NOTIFICATION_FORWARDER_HPP

#include "kelzort/device.hpp"

#include <pybind11/functional.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace kelzort {

class NotificationForwarder final {
public:
    // The Python callable as the binding layer converts it; empty for None.
    using Target = std::function<void(uint64_t, const kelzo_notification_t &, pybind11::object)>;

    // With the interpreter lock held; takes over the reference to `opaque`.
    NotificationForwarder(const Target &target, pybind11::object opaque);

    // Calls the callable with (the device's address, a copy of the notification, the opaque object). An empty
    // target ignores the notification; an exception of the callable goes to sys.unraisablehook, as Python does
    // with errors it cannot hand to a caller. Once the interpreter exits, nothing is called.
    void operator()(Device &device, const kelzo_notification_t &notification, void *) const;

private:
    // The callable and the opaque object, shared by every copy (copies never touch Python) and let go of, under
    // the interpreter lock, with the last one.
    struct Python;
    std::shared_ptr<const Python> m_python;
};

} // namespace kelzort

#endif
