// ActivatedApp: a context manager that activates a network group on entry and ends the activation on exit.
#ifndef PYKELZORT_ACTIVATED_APP_WRAPPER_HPP
#define PYKELZORT_ACTIVATED_APP_WRAPPER_HPP

#include "kelzort/network_group.hpp"

#include <pybind11/pybind11.h>

#include <memory>

namespace kelzort {

// What Python sees of an activation: it observes the activation that its ActivatedApp owns and raises status 8
// once that activation has ended, instead of reaching a destroyed object.
class ActivatedNetworkGroupView final {
public:
    explicit ActivatedNetworkGroupView(std::weak_ptr<ActivatedNetworkGroup> activation)
        : m_activation(std::move(activation))
    {}
    std::shared_ptr<ActivatedNetworkGroup> activation() const;

private:
    std::weak_ptr<ActivatedNetworkGroup> m_activation;
};

class ActivatedAppContextManagerWrapper final {
public:
    ActivatedAppContextManagerWrapper(std::weak_ptr<ConfiguredNetworkGroup> group,
                                      const kelzo_activate_network_group_params_t &params)
        : m_group(std::move(group)), m_params(params)
    {}

    // The view of the activation held now, or None.
    pybind11::object enter();
    void exit();

private:
    std::weak_ptr<ConfiguredNetworkGroup> m_group;
    kelzo_activate_network_group_params_t m_params;
    pybind11::object m_view; // one Python object per activation
    // The only strong reference: dropping it ends the activation.
    std::shared_ptr<ActivatedNetworkGroup> m_activation;
};

} // namespace kelzort

#endif
