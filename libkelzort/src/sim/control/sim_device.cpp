/*
 * Answers the type query from the stored description, unless a fault set for get_type returns its
 * status first.
 */
#include "sim/control/sim_device.hpp"

#include "state/faults.hpp"

namespace kelzort {
namespace sim {

Expected<Device::Type> SimDevice::get_type() const
{
    const auto status = check_fault(m_description, "get_type");
    if (KELZO_SUCCESS != status) {
        return status;
    }
    return m_description.type;
}

} // namespace sim
} // namespace kelzort
