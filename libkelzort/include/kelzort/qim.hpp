// A loaded model file (".qim").
#ifndef KELZORT_QIM_HPP
#define KELZORT_QIM_HPP

#include "kelzort/buffer.hpp"
#include "kelzort/expected.hpp"
#include "kelzort/export.h"
#include "kelzort/inference_types.h"
#include "kelzort/info_types.h"
#include "kelzort/mipi_types.h"
#include "kelzort/model_description.hpp"
#include "kelzort/network_group.hpp"
#include "kelzort/stream_types.h"

#include <string>
#include <vector>

namespace kelzort {

class KELZORT_API Qim final {
public:
    // Reads and checks the file. A path that cannot be opened (missing, a directory, not a regular file)
    // gives KELZO_OPEN_FILE_FAILURE, a read error KELZO_FILE_OPERATION_FAILURE, and anything that is not a
    // well-formed model file KELZO_INVALID_QIM; each failure prints one line on stderr naming the file.
    static Expected<Qim> create(const std::string &qim_path);
    // Parses a copy of the bytes; no reference to them is kept.
    static Expected<Qim> create(const MemoryView &bytes);

    Qim(Qim &&) noexcept = default;
    Qim &operator=(Qim &&) noexcept = default;
    Qim(const Qim &) = delete;
    Qim &operator=(const Qim &) = delete;

    const model::ModelDescription &description() const { return m_description; }
    const std::vector<model::NetworkGroup> &network_groups() const { return m_description.network_groups; }
    std::vector<std::string> get_network_groups_names() const;
    // The group of that name, or null.
    const model::NetworkGroup *find_network_group(const std::string &name) const;
    // Printable text: each group with its networks and, when asked, their raw streams and virtual streams.
    // Every line ends with a line end.
    Expected<std::string> get_description(bool stream_infos, bool vstream_infos) const;

    // "" as a group name means the model's only group (2 when it has several); an unknown name gives 61.
    Expected<std::vector<kelzo_network_group_info_t>> get_network_groups_infos() const;
    Expected<std::vector<kelzo_network_info_t>> get_network_infos(const std::string &network_group_name = "") const;
    Expected<std::vector<kelzo_stream_info_t>> get_input_stream_infos(const std::string &network_group_name = "") const;
    Expected<std::vector<kelzo_stream_info_t>> get_output_stream_infos(
        const std::string &network_group_name = "") const;
    Expected<std::vector<kelzo_stream_info_t>> get_all_stream_infos(const std::string &network_group_name = "") const;
    Expected<std::vector<kelzo_vstream_info_t>> get_input_vstream_infos(
        const std::string &network_group_name = "") const;
    Expected<std::vector<kelzo_vstream_info_t>> get_output_vstream_infos(
        const std::string &network_group_name = "") const;
    Expected<std::vector<kelzo_vstream_info_t>> get_all_vstream_infos(const std::string &network_group_name = "") const;
    Expected<std::vector<std::string>> get_sorted_output_names(const std::string &network_group_name = "") const;
    // The group's frame rate (0 when it runs as fast as the host allows).
    Expected<double> get_bottleneck_fps(const std::string &network_group_name = "") const;
    Expected<std::vector<std::string>> get_stream_names_from_vstream_name(
        const std::string &vstream_name, const std::string &network_group_name = "") const;
    Expected<std::vector<std::string>> get_vstream_names_from_stream_name(
        const std::string &stream_name, const std::string &network_group_name = "") const;
    Expected<std::string> get_vstream_name_from_original_name(const std::string &original_name,
                                                              const std::string &network_group_name = "") const;
    Expected<std::vector<std::string>> get_original_names_from_vstream_name(
        const std::string &vstream_name, const std::string &network_group_name = "") const;

    // Default configure parameters for every group, keyed by group name.
    Expected<NetworkGroupsParamsMap> create_configure_params(kelzo_stream_interface_t stream_interface);
    Expected<NetworkGroupsParamsMap> create_configure_params_mipi_input(
        kelzo_stream_interface_t output_interface, const kelzo_mipi_input_stream_params_t &mipi_params);

private:
    explicit Qim(model::ModelDescription description) : m_description(std::move(description)) {}

    model::ModelDescription m_description;
};

} // namespace kelzort

#endif
