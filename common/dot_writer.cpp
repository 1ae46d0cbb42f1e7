#include "dot_writer.hpp"

#include "atomic_file.hpp"

#include <sstream>

namespace kelzort {
namespace dot {
namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0 when its bytes are none (a stray continuation byte,
// an overlong form, a surrogate, a code point beyond U+10FFFF, a cut sequence).
size_t utf8_sequence_length(const std::string &text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return 1;
    }
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if ((lead >= 0xC2) && (lead <= 0xDF)) {
        length = 2;
    } else if ((lead >= 0xE0) && (lead <= 0xEF)) {
        length = 3;
        low = (0xE0 == lead) ? 0xA0 : 0x80;
        high = (0xED == lead) ? 0x9F : 0xBF;
    } else if ((lead >= 0xF0) && (lead <= 0xF4)) {
        length = 4;
        low = (0xF0 == lead) ? 0x90 : 0x80;
        high = (0xF4 == lead) ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if ((at + length > text.size()) || (byte(at + 1) < low) || (byte(at + 1) > high)) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

// Graphviz refuses a file that is not UTF-8 (a model path in another encoding): each byte that belongs to no
// well-formed sequence becomes U+FFFD.
std::string valid_utf8(const std::string &text)
{
    static const char REPLACEMENT[] = "\xEF\xBF\xBD";
    std::string valid;
    valid.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8_sequence_length(text, at);
        if (0 == length) {
            valid += REPLACEMENT;
            ++at;
        } else {
            valid.append(text, at, length);
            at += length;
        }
    }
    return valid;
}

// A double-quoted DOT string: the quote and the backslash are escaped (a lone backslash before the closing
// quote would swallow it), line breaks become the \n escape, tabs stay, other control characters become blanks.
std::string quote(const std::string &text)
{
    std::string quoted = "\"";
    for (const char c : valid_utf8(text)) {
        switch (c) {
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\r':
            break;
        case '\t':
            quoted += c;
            break;
        default:
            quoted += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
        }
    }
    return quoted + "\"";
}

std::string indent(size_t depth) { return std::string(depth * 4, ' '); }

} // namespace

std::string escape_html(const std::string &text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

void Attributes::put(const std::string &name, std::string rendered)
{
    if (0 == m_values.count(name)) {
        m_order.push_back(name);
    }
    m_values[name] = std::move(rendered);
}

void Attributes::set(const std::string &name, const std::string &text) { put(name, quote(text)); }

void Attributes::set(const std::string &name, double number)
{
    std::ostringstream text;
    text << number;
    put(name, text.str());
}

void Attributes::set(const std::string &name, bool value) { put(name, value ? "true" : "false"); }

void Attributes::set_html(const std::string &name, const std::string &html) { put(name, "<" + valid_utf8(html) + ">"); }

std::string Attributes::to_string() const
{
    std::string text;
    for (const auto &name : m_order) {
        if (!text.empty()) {
            text += ", ";
        }
        text += name + "=" + m_values.at(name);
    }
    return text;
}

Graph &Graph::add_cluster(const std::string &html_label)
{
    m_clusters.emplace_back(new Graph(m_root, m_root.next_id("cluster_")));
    auto &cluster = *m_clusters.back();
    cluster.attributes().set_html("label", html_label);
    return cluster;
}

Node &Graph::add_node()
{
    m_nodes.push_back(std::make_unique<Node>(m_root.next_id("node_")));
    return *m_nodes.back();
}

Node &Graph::add_node(const std::string &label)
{
    auto &node = add_node();
    node.attributes().set("label", label);
    return node;
}

Edge &Graph::add_edge(const Node &from, const Node &to)
{
    m_edges.push_back(std::make_unique<Edge>(from, to));
    return *m_edges.back();
}

void Graph::write_body(std::ostream &out, size_t depth) const
{
    const auto pad = indent(depth);
    for (const auto &name_value :
         {std::make_pair("graph", &m_attributes), std::make_pair("node", &m_node_attributes)}) {
        if (!name_value.second->empty()) {
            out << pad << name_value.first << " [" << name_value.second->to_string() << "];\n";
        }
    }
    for (const auto &cluster : m_clusters) {
        out << pad << "subgraph " << cluster->m_id << " {\n";
        cluster->write_body(out, depth + 1);
        out << pad << "}\n";
    }
    for (const auto &node : m_nodes) {
        out << pad << node->id();
        if (!node->attributes().empty()) {
            out << " [" << node->attributes().to_string() << "]";
        }
        out << ";\n";
    }
    for (const auto &edge : m_edges) {
        out << pad << edge->from() << " -> " << edge->to();
        if (!edge->attributes().empty()) {
            out << " [" << edge->attributes().to_string() << "]";
        }
        out << ";\n";
    }
}

RootGraph::RootGraph(const std::string &html_label) : Graph(*this, "root")
{
    attributes().set_html("label", html_label);
}

void RootGraph::write(std::ostream &out) const
{
    out << "digraph root {\n";
    write_body(out, 1);
    out << "}\n";
}

std::string RootGraph::to_string() const
{
    std::ostringstream out;
    write(out);
    return out.str();
}

bool RootGraph::write_to_file(const std::string &path) const
{
    auto file = AtomicFile::create(path);
    if (!file) {
        return false;
    }
    write(file->stream());
    return KELZO_SUCCESS == file->commit();
}

} // namespace dot
} // namespace kelzort
