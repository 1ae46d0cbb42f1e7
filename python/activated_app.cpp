// ActivatedApp and ActivatedNetworkGroup: activation of a configured network group as a `with` block.
#include "activated_app_wrapper.hpp"
#include "exceptions.hpp"
#include "inference_classes.hpp"
#include "object_gone.hpp"

namespace py = pybind11;

namespace kelzort {

// The device's life is checked first, so a released device raises before the weak pointer is
// tried. An ended activation raises through lock_or_raise.
std::shared_ptr<ActivatedNetworkGroup> ActivatedNetworkGroupView::activation() const
{
    if (m_life) {
        m_life->require_open();
    }
    return lock_or_raise(m_activation);
}

py::object ActivatedAppContextManagerWrapper::enter()
{
    if (m_life) {
        m_life->require_open();
    }
    auto group = lock_or_raise(m_group);
    auto activated = group->activate(m_params);
    // If activate reports KELZO_NOT_IMPLEMENTED, any earlier activation is kept and its view is
    // returned, or None when there is none. Other failures throw.
    if (KELZO_NOT_IMPLEMENTED != activated.status()) {
        std::shared_ptr<ActivatedNetworkGroup> activation = value_or_throw(std::move(activated));
        // The new activation is stored first; the earlier one, if any, ends right after.
        auto earlier = std::move(m_activation);
        // The view takes only a weak pointer, so it must be made before `activation` is moved into
        // hold on the next line.
        m_view = py::cast(ActivatedNetworkGroupView(activation, m_life));
        m_activation = hold(std::move(activation), m_life);
        earlier.reset();
    }
    return m_activation ? m_view : py::none();
}

void ActivatedAppContextManagerWrapper::exit()
{
    // The view goes first, then the only strong reference, which ends the activation; a later
    // enter activates afresh.
    m_view = py::object();
    m_activation.reset();
}

void register_activated_app_classes(py::module_ &m)
{
    py::class_<ActivatedAppContextManagerWrapper>(m, "ActivatedApp")
        .def("__enter__", &ActivatedAppContextManagerWrapper::enter)
        .def("__exit__", [](ActivatedAppContextManagerWrapper &self, const py::args &) { self.exit(); });

    py::class_<ActivatedNetworkGroupView>(m, "ActivatedNetworkGroup")
        .def("get_intermediate_buffer",
             [](const ActivatedNetworkGroupView &self, uint16_t context_index, uint8_t stream_index) {
                 const auto buffer = value_or_throw(
                     self.activation()->get_intermediate_buffer(IntermediateBufferKey{context_index, stream_index}));
                 // The buffer is copied into Python bytes, which stay valid after the activation
                 // ends.
                 return py::bytes(reinterpret_cast<const char *>(buffer.data()), buffer.size());
             })
        .def("get_invalid_frames_count",
             [](const ActivatedNetworkGroupView &self) { return self.activation()->get_invalid_frames_count(); });
}

} // namespace kelzort
