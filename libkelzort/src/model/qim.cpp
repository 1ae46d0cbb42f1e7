// Loading model files.
#include "kelzort/qim.hpp"
#include "model/qim_format.hpp"
#include "support/regular_file.hpp"

#include <cstdio>

namespace kelzort {

namespace {

// Keeps the message on one line whatever bytes a corrupt name or path holds.
std::string printable(const std::string &text)
{
    // Bytes below 0x20 and DEL become '?', and all other bytes, including those of 0x80 and above,
    // pass through, so "a\nb" prints as "a?b".
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        out.push_back(((c < 0x20) || (0x7F == c)) ? '?' : static_cast<char>(c));
    }
    return out;
}

kelzo_status report(kelzo_status status, const std::string &source, const std::string &what)
{
    // Both the source and the message are filtered, so the report stays on one line.
    std::fprintf(stderr, "Failed loading model file %s: %s\n", printable(source).c_str(), printable(what).c_str());
    // Returns the status it was given, so callers can report and return in a single statement.
    return status;
}

} // namespace

Expected<Qim> Qim::create(const std::string &qim_path)
{
    const std::string source = "'" + qim_path + "'";
    std::vector<uint8_t> bytes;
    // The read limit allows the largest body plus the fixed header, so an oversized file is
    // rejected before it is parsed.
    const auto read = support::read_regular_file(qim_path, model::MAX_BODY_SIZE + sim::QIM_HEADER_SIZE, bytes);
    if (!read.ok()) {
        // A file that cannot be opened maps to an open failure, a file over the limit counts as an
        // invalid model, and any other read error counts as a file operation failure.
        const kelzo_status status = read.cannot_open()                                  ? KELZO_OPEN_FILE_FAILURE
                                    : (support::ReadFileStatus::TOO_LARGE == read.step) ? KELZO_INVALID_QIM
                                                                                        : KELZO_FILE_OPERATION_FAILURE;
        return report(status, source, read.reason());
    }
    std::string error;
    auto description = model::parse(bytes.data(), bytes.size(), &error);
    if (!description) {
        return report(description.status(), source, error);
    }
    // The parsed description is moved out of the Expected and into the Qim.
    return Qim(description.release());
}

Expected<Qim> Qim::create(const MemoryView &bytes)
{
    std::string error;
    auto description = model::parse(bytes.data(), bytes.size(), &error);
    if (!description) {
        return report(description.status(), "from memory", error);
    }
    return Qim(description.release());
}

std::vector<std::string> Qim::get_network_groups_names() const
{
    std::vector<std::string> names;
    names.reserve(m_description.network_groups.size());
    for (const auto &group : m_description.network_groups) {
        names.push_back(group.name);
    }
    return names;
}

const model::NetworkGroup *Qim::find_network_group(const std::string &name) const
{
    // Linear search that returns the first group with a matching name, or nullptr when no group
    // matches.
    for (const auto &group : m_description.network_groups) {
        if (group.name == name) {
            return &group;
        }
    }
    return nullptr;
}

} // namespace kelzort
