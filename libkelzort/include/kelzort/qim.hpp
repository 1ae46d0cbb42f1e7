// A loaded model file (".qim").
#ifndef KELZORT_QIM_HPP
#define KELZORT_QIM_HPP

#include "kelzort/buffer.hpp"
#include "kelzort/expected.hpp"
#include "kelzort/model_description.hpp"

#include <string>
#include <vector>

namespace kelzort {

class Qim final {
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

private:
    explicit Qim(model::ModelDescription description) : m_description(std::move(description)) {}

    model::ModelDescription m_description;
};

} // namespace kelzort

#endif
