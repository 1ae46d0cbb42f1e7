// ConfiguredNetworkGroup: a network group configured on a (virtual) device, reached through a weak reference.
#include "activated_app_wrapper.hpp"
#include "configured_network_group_wrapper.hpp"
#include "exceptions.hpp"
#include "inference_classes.hpp"
#include "interpreter_unlock.hpp"
#include "network_names.hpp"
#include "object_gone.hpp"
#include "timeout_argument.hpp"
#include "unbuilt_instances.hpp"
#include "vstreams_wrapper.hpp"

#include "kelzort/network_rate_limiter.hpp"

#include <pybind11/stl.h>

namespace py = pybind11;

namespace kelzort {

// Builds the wrapper from `group` before the next line moves `group` into hold, so the weak
// reference in the wrapper sees the group. The strong reference then sits beside it, so the group
// stays reachable through m_weak while the wrapper lives, as no owner in this process is shown to
// keep it.
std::shared_ptr<ConfiguredNetworkGroupWrapper> ConfiguredNetworkGroupWrapper::unpickled(
    std::shared_ptr<ConfiguredNetworkGroup> group, DeviceLifePtr life)
{
    auto wrapper = std::make_shared<ConfiguredNetworkGroupWrapper>(group, life);
    wrapper->m_strong = hold(std::move(group), life);
    return wrapper;
}

// Checks in two steps. A group of a known device first asks its life whether that device is still
// open, and raises once the device is released. A group of no known device skips that check.
// lock_or_raise then raises if the weak reference has expired, which includes a default-built
// wrapper whose weak reference was never set.
std::shared_ptr<ConfiguredNetworkGroup> ConfiguredNetworkGroupWrapper::group() const
{
    if (m_life) {
        m_life->require_open();
    }
    return lock_or_raise(m_weak);
}

// Takes the group through group(), so a released device or an expired group raises here before any
// call token exists. Only then does it pair the group with a DeviceLife::Call on the same life, so
// a lease always carries a live group.
Held<ConfiguredNetworkGroup>::Lease ConfiguredNetworkGroupWrapper::lease() const
{
    auto held = group();
    return Held<ConfiguredNetworkGroup>::Lease{DeviceLife::Call(m_life), std::move(held)};
}

// Copies each entry under its own name, cutting the Python-side params object down to the
// ConfigureNetworkParams part the runtime takes. An empty dict gives an empty map.
NetworkGroupsParamsMap to_network_groups_params(const ConfigureParamsDict &params)
{
    NetworkGroupsParamsMap result;
    for (const auto &entry : params) {
        result.emplace(entry.first, static_cast<const ConfigureNetworkParams &>(entry.second));
    }
    return result;
}

// For each group, in order: the owner's add_ref runs first, and a failing status raises before
// that group is added to the life or wrapped. Groups handled before the failure stay registered
// and remain in `group_list`. The Python list and `group_list` share each wrapper.
py::list wrap_configured_groups(const ConfiguredNetworkGroupVector &groups,
                                const std::function<kelzo_status(std::shared_ptr<ConfiguredNetworkGroup>)> &add_ref,
                                const DeviceLifePtr &life, std::vector<ConfiguredNetworkGroupWrapperPtr> &group_list)
{
    py::list result;
    group_list.reserve(group_list.size() + groups.size());
    for (const auto &group : groups) {
        throw_on_failed_status(add_ref(group));
        DeviceLife::add_group(life, group);
        auto wrapper = std::make_shared<ConfiguredNetworkGroupWrapper>(group, life);
        result.append(py::cast(wrapper));
        group_list.push_back(std::move(wrapper));
    }
    return result;
}

namespace {

using Wrapper = ConfiguredNetworkGroupWrapper;

// Deduces the return type and the argument types after the group from the lambda's call operator.
// This lets pybind11 see a plain `(self, args...)` signature. The shared pointer from self.group()
// keeps the group alive until `body` returns.
template <typename Body, typename Return, typename... Args>
auto on_group_member(Body body, Return (Body::*)(ConfiguredNetworkGroup &, Args...) const)
{
    return [body](const Wrapper &self, Args... args) -> Return {
        auto group = self.group();
        return body(*group, std::forward<Args>(args)...);
    };
}

// Binds a member that takes the group for the span of the call, then calls `body` with it.
template <typename Body>
auto on_group(Body body)
{
    // `Body` must be a non-generic, non-mutable lambda whose first parameter is
    // `ConfiguredNetworkGroup &`; otherwise taking `&Body::operator()` fails to match
    // on_group_member.
    return on_group_member(body, &Body::operator());
}

// Binds a query of the group that raises its failing status.
template <typename Result, typename... Args>
auto group_query(Expected<Result> (ConfiguredNetworkGroup::*query)(Args...) const)
{
    // Calls the const query on the group held for the call. value_or_throw raises a failed
    // Expected and returns the value otherwise.
    return [query](const Wrapper &self, Args... args) {
        auto group = self.group();
        return value_or_throw(((*group).*query)(args...));
    };
}

// Keeps the stream infos of `network_name` whose direction matches, in the runtime's order. For
// example, infos ordered H2D, D2H, H2D, filtered for H2D, give the first and the third.
std::vector<kelzo_stream_info_t> stream_infos_of_direction(ConfiguredNetworkGroup &group,
                                                           const std::string &network_name,
                                                           kelzo_stream_direction_t direction)
{
    std::vector<kelzo_stream_info_t> kept;
    for (const auto &info : value_or_throw(group.get_all_stream_infos(network_name))) {
        if (direction == info.direction) {
            kept.push_back(info);
        }
    }
    return kept;
}

// The pickled state is the group's client handle, its virtual device's client handle and its name:
// the three values from_state passes back to the runtime to duplicate the group client.
py::tuple get_state(const Wrapper &self)
{
    auto group = self.group();
    const uint32_t handle = value_or_throw(group->get_client_handle());
    const uint32_t vdevice_handle = value_or_throw(group->get_vdevice_client_handle());
    return py::make_tuple(handle, vdevice_handle, py::str(group->get_name()));
}

// Each element is cast to its type, and a tuple of other types fails the cast before any runtime
// call. The life is looked up by the group handle, so the copy shares the release of the device
// that configured it.
std::shared_ptr<Wrapper> from_state(const py::tuple &state)
{
    const auto handle = state[0].cast<uint32_t>();
    const auto vdevice_handle = state[1].cast<uint32_t>();
    const auto name = state[2].cast<std::string>();
    auto group = value_or_throw(ConfiguredNetworkGroup::duplicate_network_group_client(handle, vdevice_handle, name));
    // In this process the copy is the very group its device configured: it ends with that device's release.
    return Wrapper::unpickled(std::move(group), DeviceLife::of_group(handle));
}

} // namespace

void register_configured_network_group_class(py::module_ &m)
{
    using Group = ConfiguredNetworkGroup;
    using Status = kelzo_status;
    py::class_<Wrapper, std::shared_ptr<Wrapper>> cls(m, "ConfiguredNetworkGroup");
    // Unpickled from a client handle: until then a bare instance is a group already let go.
    start_unpickled_empty<Wrapper>(cls);
    cls.def("is_scheduled", on_group([](Group &g) { return g.is_scheduled(); }))
        .def("get_name", on_group([](Group &g) { return g.get_name(); }))
        .def("get_default_streams_interface", group_query(&Group::get_default_streams_interface))
        .def("activate",
             [](const Wrapper &self, const kelzo_activate_network_group_params_t &params) {
                 // The context manager gets the group and its device's life, so the activation can
                 // be tied to that device's release.
                 return ActivatedAppContextManagerWrapper(self.group(), self.life(), params);
             })
        .def("wait_for_activation",
             [](const Wrapper &self, uint32_t timeout_ms) {
                 // The lease is taken while the interpreter lock is still held, so a release of
                 // the device made meanwhile waits for this wait to end instead of pulling the
                 // group from under it.
                 auto lease = self.lease();
                 Status status = KELZO_SUCCESS;
                 {
                     // Only the runtime's wait runs without the interpreter lock. The lock is back
                     // by the end of the block, before the status is checked.
                     InterpreterUnlock unlocked;
                     status = lease.object->wait_for_activation(saturated_timeout(timeout_ms));
                 }
                 // A runtime without this wait reports KELZO_NOT_IMPLEMENTED, and the method then
                 // returns quietly. Every other status goes to the lease's call check.
                 if (KELZO_NOT_IMPLEMENTED != status) {
                     lease.call.check(status);
                 }
             })
        .def("InputVStreams",
             [](const Wrapper &self, const VStreamParamsDict &params) {
                 // The vstreams are built from the wrapper rather than the bare group, so they can
                 // share its device's life.
                 return InputVStreamsWrapper::create(self, params);
             })
        .def("OutputVStreams",
             [](const Wrapper &self, const VStreamParamsDict &params) {
                 return OutputVStreamsWrapper::create(self, params);
             })
        .def("get_udp_rates_dict", on_group([](Group &g, uint32_t fps, uint32_t max_supported_rate) {
                 // The calculator's status is checked before it is used. Rates are computed only
                 // for the group's Ethernet input streams.
                 auto calculator = NetworkUdpRateCalculator::create(g);
                 throw_on_failed_status(calculator.status());
                 auto streams = g.get_input_streams_by_interface(KELZO_STREAM_INTERFACE_ETH);
                 const auto rates = calculator->get_udp_ports_rates_dict(streams, fps, max_supported_rate);
                 throw_on_failed_status(rates.status());
                 return py::dict(py::cast(*rates));
             }))
        .def("set_scheduler_timeout", on_group([](Group &g, int32_t timeout_ms, const std::string &network_name) {
                 // The signed timeout passes through saturated_timeout before it reaches the
                 // runtime, and the scheduler setting applies to `network_name`.
                 throw_on_failed_status(g.set_scheduler_timeout(saturated_timeout(timeout_ms), network_name));
             }))
        .def("set_scheduler_threshold", on_group([](Group &g, uint32_t threshold) {
                 throw_on_failed_status(g.set_scheduler_threshold(threshold, ""));
             }))
        .def("set_scheduler_priority", on_group([](Group &g, uint8_t priority) {
                 throw_on_failed_status(g.set_scheduler_priority(priority, ""));
             }))
        .def("init_cache", on_group([](Group &g, uint32_t read_offset, int32_t write_offset_delta) {
                 throw_on_failed_status(g.init_cache(read_offset, write_offset_delta));
             }))
        .def("get_cache_info", group_query(&Group::get_cache_info))
        .def("update_cache_offset",
             on_group([](Group &g, int32_t delta) { throw_on_failed_status(g.update_cache_offset(delta)); }))
        .def("get_cache_ids", group_query(&Group::get_cache_ids))
        .def("read_cache_buffer", on_group([](Group &g, uint32_t cache_id) {
                 // The whole buffer the runtime returns is copied into a new Python bytes object,
                 // so nothing in Python refers to the runtime's buffer.
                 const auto buffer = value_or_throw(g.read_cache_buffer(cache_id));
                 return py::bytes(reinterpret_cast<const char *>(buffer.data()), buffer.size());
             }))
        .def("write_cache_buffer",
             [](const Wrapper &self, uint32_t cache_id, const py::bytes &data) {
                 // The bytes are copied into a string owned by this call, so the const view handed
                 // to the runtime points at memory that lasts until the write returns.
                 const std::string copy = data;
                 throw_on_failed_status(
                     self.group()->write_cache_buffer(cache_id, MemoryView::create_const(copy.data(), copy.size())));
             })
        .def("get_networks_names",
             on_group([](Group &g) { return network_names(value_or_throw(g.get_network_infos())); }))
        .def("get_sorted_output_names", group_query(&Group::get_sorted_output_names))
        .def("get_input_vstream_infos", group_query(&Group::get_input_vstream_infos))
        .def("get_output_vstream_infos", group_query(&Group::get_output_vstream_infos))
        .def("get_all_vstream_infos", group_query(&Group::get_all_vstream_infos))
        .def("get_all_stream_infos", group_query(&Group::get_all_stream_infos))
        .def("get_input_stream_infos", on_group([](Group &g, const std::string &network) {
                 // H2D selects the host-to-device streams, which are the group's inputs; D2H, two
                 // members below, selects the outputs.
                 return stream_infos_of_direction(g, network, KELZO_STREAM_DIRECTION_H2D);
             }))
        .def("get_output_stream_infos", on_group([](Group &g, const std::string &network) {
                 return stream_infos_of_direction(g, network, KELZO_STREAM_DIRECTION_D2H);
             }))
        .def("get_vstream_names_from_stream_name", group_query(&Group::get_vstream_names_from_stream_name))
        .def("get_stream_names_from_vstream_name", group_query(&Group::get_stream_names_from_vstream_name))
        .def("make_input_vstream_params", on_group([](Group &g, const std::string &network, kelzo_format_type_t type,
                                                      uint32_t timeout_ms, uint32_t queue_size) {
                 return value_or_throw(g.make_input_vstream_params(false, type, timeout_ms, queue_size, network));
             }))
        .def("make_output_vstream_params", on_group([](Group &g, const std::string &network, kelzo_format_type_t type,
                                                       uint32_t timeout_ms, uint32_t queue_size) {
                 return value_or_throw(g.make_output_vstream_params(false, type, timeout_ms, queue_size, network));
             }))
        .def(py::pickle(&get_state, &from_state));
}

} // namespace kelzort
