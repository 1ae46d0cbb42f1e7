// The input and output virtual-stream sets of one network group: twins that differ only in direction.
#ifndef PYKELZORT_VSTREAMS_WRAPPER_HPP
#define PYKELZORT_VSTREAMS_WRAPPER_HPP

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
    using Map = std::unordered_map<std::string, std::shared_ptr<VStream>>;

    explicit VStreamsWrapper(Map vstreams) : m_vstreams(std::move(vstreams)) {}

    // Builds every stream of the params; of two streams of one name the first stays.
    static std::shared_ptr<VStreamsWrapper> create(ConfiguredNetworkGroup &group, const VStreamParamsDict &params);

    // The message for an unknown name on standard error, then KelzoRTStatusException "61".
    std::shared_ptr<VStream> get_by_name(const std::string &name) const;
    pybind11::dict get_all() const;
    void clear();
    // Lets go of every stream; stream objects handed out keep working.
    void release_streams() { m_vstreams.clear(); }

private:
    Map m_vstreams;
};

using InputVStreamsWrapper = VStreamsWrapper<InputVStream>;
using OutputVStreamsWrapper = VStreamsWrapper<OutputVStream>;

} // namespace kelzort

#endif
