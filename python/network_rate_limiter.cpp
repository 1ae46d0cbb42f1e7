// NetworkRateLimiter: set, reset and look up UDP rate limits through the runtime; nothing of its own.
#include "bind_helpers.hpp"
#include "exceptions.hpp"
#include "value_types.hpp"

#include "kelzort/network_rate_limiter.hpp"

namespace py = pybind11;

namespace kelzort {

// An empty tag type: each bound call forwards straight to a static member of
// NetworkUdpRateCalculator, so an instance carries no state.
class NetworkRateLimiter {};

void register_network_rate_limiter_class(py::module_ &m)
{
    py::class_<NetworkRateLimiter>(m, "NetworkRateLimiter")
        .def("set_rate_limit",
             [](const std::string &ip, uint16_t port, uint32_t rate) {
                 // The runtime's status goes to throw_on_failed_status, and on success the call
                 // returns None.
                 throw_on_failed_status(NetworkUdpRateCalculator::set_rate_limit(ip, port, rate));
             })
        .def("reset_rate_limit",
             [](const std::string &ip, uint16_t port) {
                 throw_on_failed_status(NetworkUdpRateCalculator::reset_rate_limit(ip, port));
             })
        .def_static("get_interface_name", [](const std::string &ip) {
            // value_or_throw yields the interface name or raises the failing status, and
            // decode_utf8 turns the bytes into a Python str.
            const std::string name = value_or_throw(NetworkUdpRateCalculator::get_interface_name(ip));
            return decode_utf8(name.data(), name.size());
        });
}

} // namespace kelzort
