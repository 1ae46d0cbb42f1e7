// InputVStreams and OutputVStreams: the sets of virtual streams of one network group.
#include "configured_network_group_wrapper.hpp"
#include "exceptions.hpp"
#include "inference_classes.hpp"
#include "vstreams_wrapper.hpp"

#include <pybind11/stl.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace py = pybind11;

namespace kelzort {

namespace {
// Per-direction class name, method names, not-found text and builder call, so that one template
// serves both stream sets.
template <typename VStream>
struct Direction;

template <>
struct Direction<InputVStream> {
    static constexpr const char *class_name = "InputVStreams";
    static constexpr const char *get_by_name = "get_input_by_name";
    static constexpr const char *get_all = "get_all_inputs";
    static constexpr const char *not_found = "Input virtual stream for name=";
    static Expected<std::vector<InputVStream>> build(ConfiguredNetworkGroup &group, const VStreamParamsDict &params)
    {
        return VStreamsBuilder::create_input_vstreams(group, params);
    }
};

template <>
struct Direction<OutputVStream> {
    static constexpr const char *class_name = "OutputVStreams";
    static constexpr const char *get_by_name = "get_output_by_name";
    static constexpr const char *get_all = "get_all_outputs";
    static constexpr const char *not_found = "Output virtual stream for name=";
    static Expected<std::vector<OutputVStream>> build(ConfiguredNetworkGroup &group, const VStreamParamsDict &params)
    {
        return VStreamsBuilder::create_output_vstreams(group, params);
    }
};

template <typename VStream>
void register_vstreams_class(py::module_ &m)
{
    using Wrapper = VStreamsWrapper<VStream>;
    using Traits = Direction<VStream>;
    // Held through shared_ptr, as create returns one. As a context manager, __exit__ calls
    // release_streams whatever the exception arguments, and it returns None, so exceptions still
    // propagate.
    py::class_<Wrapper, std::shared_ptr<Wrapper>>(m, Traits::class_name)
        .def(py::init(&Wrapper::create))
        .def(Traits::get_by_name, &Wrapper::get_by_name)
        .def(Traits::get_all, &Wrapper::get_all)
        .def("clear", &Wrapper::clear)
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Wrapper &self, const py::args &) { self.release_streams(); });
}
} // namespace

template <typename VStream>
std::shared_ptr<VStreamsWrapper<VStream>> VStreamsWrapper<VStream>::create(const ConfiguredNetworkGroupWrapper &group,
                                                                           const VStreamParamsDict &params)
{
    // The whole set is built in one runtime call against the group before anything is held.
    auto built = value_or_throw(Direction<VStream>::build(*group.group(), params));
    Map vstreams;
    for (auto &vstream : built) {
        const std::string name = vstream.name();
        // Only the first stream of each name is kept. Later duplicates are never moved out of
        // built and are destroyed with it when create returns.
        if (0 == vstreams.count(name)) {
            // Each stream is tied to the group's life object, the same one the set receives below.
            vstreams.emplace(name, hold(std::make_shared<VStream>(std::move(vstream)), group.life()));
        }
    }
    return std::make_shared<VStreamsWrapper>(std::move(vstreams), group.life());
}

template <typename VStream>
std::shared_ptr<Held<VStream>> VStreamsWrapper<VStream>::get_by_name(const std::string &name) const
{
    require_open();
    const auto found = m_vstreams.find(name);
    // An unknown name is refused with KELZO_NOT_FOUND, for example "Input virtual stream for
    // name=x not found".
    if (found == m_vstreams.end()) {
        refuse_with_status(std::string(Direction<VStream>::not_found) + name + " not found", KELZO_NOT_FOUND);
    }
    return found->second;
}

template <typename VStream>
py::dict VStreamsWrapper<VStream>::get_all() const
{
    require_open();
    // Keys in ascending byte order, as every map the module returns.
    std::vector<const typename Map::value_type *> entries;
    for (const auto &entry : m_vstreams) {
        entries.push_back(&entry);
    }
    std::sort(entries.begin(), entries.end(), [](const auto *a, const auto *b) { return a->first < b->first; });
    py::dict result;
    for (const auto *entry : entries) {
        // Each value is cast from the shared held stream that the map keeps.
        result[py::str(entry->first)] = py::cast(entry->second);
    }
    return result;
}

template <typename VStream>
void VStreamsWrapper<VStream>::clear()
{
    require_open();
    // held keeps every stream alive while VStream::clear works on plain references to them.
    std::vector<std::shared_ptr<VStream>> held;
    std::vector<std::reference_wrapper<VStream>> vstreams;
    held.reserve(m_vstreams.size());
    vstreams.reserve(m_vstreams.size());
    for (auto &entry : m_vstreams) {
        held.push_back(entry.second->get());
        vstreams.emplace_back(*held.back());
    }
    // One runtime call clears the whole set, and a failing status raises.
    throw_on_failed_status(VStream::clear(vstreams));
}

// Explicit instantiations for both directions, since the member templates are defined only in this
// file.
template class VStreamsWrapper<InputVStream>;
template class VStreamsWrapper<OutputVStream>;

void register_input_vstreams_class(py::module_ &m) { register_vstreams_class<InputVStream>(m); }

void register_output_vstreams_class(py::module_ &m) { register_vstreams_class<OutputVStream>(m); }

} // namespace kelzort
