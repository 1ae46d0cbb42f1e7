#include "notification_forwarder.hpp"

#include <utility>

namespace py = pybind11;

namespace kelzort {

NotificationForwarder::NotificationForwarder(const Target &target, py::object opaque)
    : m_target(target), m_opaque(std::move(opaque))
{}

NotificationForwarder::NotificationForwarder(const NotificationForwarder &other)
{
    py::gil_scoped_acquire gil;
    m_target = other.m_target;
    m_opaque = other.m_opaque;
}

NotificationForwarder::~NotificationForwarder()
{
    // Both are dropped here, under the lock, so that the members' own destructors find nothing left to release.
    py::gil_scoped_acquire gil;
    m_opaque = py::object();
    m_target = nullptr;
}

void NotificationForwarder::operator()(Device &device, const kelzo_notification_t &notification, void *) const
{
    py::gil_scoped_acquire gil;
    if (!m_target) {
        return;
    }
    py::object opaque = m_opaque;
    try {
        m_target(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&device)), notification, opaque);
    } catch (py::error_already_set &error) {
        error.discard_as_unraisable("notification callback");
    }
}

} // namespace kelzort
