// ActivatedApp: a context manager that activates a network group on entry and ends the activation on exit.
#ifndef PYKELZORT_ACTIVATED_APP_WRAPPER_HPP
#define PYKELZORT_ACTIVATED_APP_WRAPPER_HPP

#include "device_life.hpp"

#include "kelzort/network_group.hpp"

#include <pybind11/pybind11.h>

#include <memory>

namespace kelzort {

// What Python sees of an activation: it observes the activation that its ActivatedApp owns and raises status 8
// once that activation has ended or its device was released, instead of reaching a destroyed object.
class ActivatedNetworkGroupView final {
public:
    ActivatedNetworkGroupView(std::weak_ptr<ActivatedNetworkGroup> activation, DeviceLifePtr life)
        : m_activation(std::move(activation)), m_life(std::move(life))
    {}
    std::shared_ptr<ActivatedNetworkGroup> activation() const;

private:
    std::weak_ptr<ActivatedNetworkGroup> m_activation;
    DeviceLifePtr m_life;
};

class ActivatedAppContextManagerWrapper final {
public:
    ActivatedAppContextManagerWrapper(std::weak_ptr<ConfiguredNetworkGroup> group, DeviceLifePtr life,
                                      const kelzo_activate_network_group_params_t &params)
        : m_group(std::move(group)), m_life(std::move(life)), m_params(params)
    {}

    // The view of the activation held now, or None.
    pybind11::object enter();
    void exit();

private:
    std::weak_ptr<ConfiguredNetworkGroup> m_group;
    DeviceLifePtr m_life;
    kelzo_activate_network_group_params_t m_params;
    pybind11::object m_view; // one Python object per activation
    // The only strong reference: dropping it (here, or at the device's release) ends the activation.
    std::shared_ptr<Held<ActivatedNetworkGroup>> m_activation;
};

} // namespace kelzort

#endif
