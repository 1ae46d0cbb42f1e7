// The runtime's info records made from a model description.
#ifndef KELZORT_SIM_MODEL_INFOS_HPP
#define KELZORT_SIM_MODEL_INFOS_HPP

#include "kelzort/configure_params.hpp"
#include "kelzort/expected.hpp"
#include "kelzort/inference_types.h"
#include "kelzort/model_description.hpp"
#include "kelzort/network_group.hpp"
#include "kelzort/types.h"

#include <string>
#include <vector>

namespace kelzort {
namespace sim {

kelzo_stream_info_t make_stream_info(const model::Stream &stream);
kelzo_vstream_info_t make_vstream_info(const model::Stream &stream, const std::string &network_name);
kelzo_network_info_t make_network_info(const model::Network &network);
kelzo_network_group_info_t make_network_group_info(const model::NetworkGroup &group);

// The networks a name selects: every network for "" or the group's own name, else the one network of that name
// (a name without the group prefix "group/" also matches). Empty when nothing matches.
std::vector<const model::Network *> select_networks(const model::NetworkGroup &group, const std::string &network_name);

enum class StreamSelection { INPUTS, OUTPUTS, ALL };
std::vector<kelzo_stream_info_t> stream_infos(const std::vector<const model::Network *> &networks,
                                              StreamSelection selection);
// One record per distinct virtual-stream name, in stream order.
std::vector<kelzo_vstream_info_t> vstream_infos(const std::vector<const model::Network *> &networks,
                                                StreamSelection selection);
// Output virtual-stream names, sorted by the streams' indices.
std::vector<std::string> sorted_output_names(const model::NetworkGroup &group);
std::vector<std::string> stream_names_of_vstream(const model::NetworkGroup &group, const std::string &vstream_name);
std::vector<std::string> vstream_names_of_stream(const model::NetworkGroup &group, const std::string &stream_name);

// Default configure parameters of a group for a stream interface.
ConfigureNetworkParams default_configure_params(const model::NetworkGroup &group,
                                                kelzo_stream_interface_t stream_interface);
kelzo_stream_parameters_t default_stream_params(kelzo_stream_interface_t stream_interface, uint32_t direction);

// Copies a text into a fixed record field, always NUL-terminated.
template <size_t N>
void copy_name(char (&field)[N], const std::string &text)
{
    const size_t length = (text.size() < N) ? text.size() : N - 1;
    text.copy(field, length);
    field[length] = '\0';
}

} // namespace sim
} // namespace kelzort

#endif
