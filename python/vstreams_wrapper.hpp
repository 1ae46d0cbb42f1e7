// The input and output virtual-stream sets of one network group: twins that differ only in direction.
#ifndef PYKELZORT_VSTREAMS_WRAPPER_HPP
#define PYKELZORT_VSTREAMS_WRAPPER_HPP

#include "configured_network_group_wrapper.hpp"
#include "device_life.hpp"

#include "kelzort/vstream.hpp"

#include <pybind11/pybind11.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>

namespace kelzort {

using VStreamParamsDict = std::map<std::string, kelzo_vstream_params_t>;

template <typename VStream>
class VStreamsWrapper final {
public:
    // Each stream as Python sees it: held until the set and every stream object let go of it, or its device is
    // released.
    using Map = std::unordered_map<std::string, std::shared_ptr<Held<VStream>>>;

    VStreamsWrapper(Map vstreams, DeviceLifePtr life) : m_vstreams(std::move(vstreams)), m_life(std::move(life)) {}

    // Builds every stream of the params; of two streams of one name the first stays.
    static std::shared_ptr<VStreamsWrapper> create(const ConfiguredNetworkGroupWrapper &group,
                                                   const VStreamParamsDict &params);

    // The message for an unknown name on standard error, then KelzoRTStatusException "61".
    std::shared_ptr<Held<VStream>> get_by_name(const std::string &name) const;
    pybind11::dict get_all() const;
    void clear();
    // Lets go of every stream; stream objects handed out keep working.
    void release_streams() { m_vstreams.clear(); }

private:
    // Status 8 once the group's device was released.
    void require_open() const
    {
        if (m_life) {
            m_life->require_open();
        }
    }

    Map m_vstreams;
    DeviceLifePtr m_life;
};

using InputVStreamsWrapper = VStreamsWrapper<InputVStream>;
using OutputVStreamsWrapper = VStreamsWrapper<OutputVStream>;

} // namespace kelzort

#endif
