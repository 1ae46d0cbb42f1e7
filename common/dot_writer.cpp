/*
 * Builds DOT text from a tree of graphs under a RootGraph and writes it to a stream, a string or a
 * file. Clusters, nodes and edges are owned through unique_ptr by their parent graph. Every id
 * comes from the root's single counter, so ids are unique across the whole tree. Attribute values
 * are rendered to text when set, and write_body prints each graph in a fixed order, recursing into
 * clusters.
 */
#include "dot_writer.hpp"

#include "atomic_file.hpp"
#include "utf8_text.hpp"

#include <sstream>

namespace kelzort {
namespace dot {
namespace {

// Graphviz refuses a file that is not UTF-8 (a model path in another encoding), and an HTML-like label that is not
// XML (a path with a control character); it writes quoted texts into SVG, which is XML too.
std::string fit_for_graphviz(const std::string &text) { return valid_utf8(text, Utf8Rules::XML); }

// A double-quoted DOT string: the quote and the backslash are escaped (a lone backslash before the closing
// quote would swallow it), line breaks become the \n escape, carriage returns go, tabs stay.
std::string quote(const std::string &text)
{
    // The text is cleaned before escaping, so only the cleaned bytes are escaped, and any U+FFFD
    // put in by cleaning is written as is.
    std::string quoted = "\"";
    for (const char c : fit_for_graphviz(text)) {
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
        default:
            quoted += c;
        }
    }
    return quoted + "\"";
}

// Four spaces per level, so depth 2 gives eight.
std::string indent(size_t depth) { return std::string(depth * 4, ' '); }

} // namespace

std::string escape_html(const std::string &text)
{
    std::string escaped;
    // The input size is a lower bound, since every character gives at least one.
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
    // Only the first set records a name's position. Setting color, then label, then color again
    // writes color first, with its latest value.
    if (0 == m_values.count(name)) {
        m_order.push_back(name);
    }
    m_values[name] = std::move(rendered);
}

void Attributes::set(const std::string &name, const std::string &text) { put(name, quote(text)); }

void Attributes::set(const std::string &name, double number)
{
    std::ostringstream text;
    // Uses default stream formatting with six significant digits: 0.1234567 gives 0.123457, and
    // 1000000 gives 1e+06.
    text << number;
    put(name, text.str());
}

void Attributes::set(const std::string &name, bool value) { put(name, value ? "true" : "false"); }

void Attributes::set_html(const std::string &name, const std::string &html)
{
    // The angle brackets mark an HTML-like value. The text is made valid UTF-8 but is not escaped.
    put(name, "<" + fit_for_graphviz(html) + ">");
}

std::string Attributes::to_string() const
{
    std::string text;
    for (const auto &name : m_order) {
        if (!text.empty()) {
            text += ", ";
        }
        // at() always finds the name, because put adds it to m_order and m_values together.
        text += name + "=" + m_values.at(name);
    }
    return text;
}

Graph &Graph::add_cluster(const std::string &html_label)
{
    // Plain new is used because the Graph constructor is protected, where make_unique cannot reach
    // it. The cluster_ prefix makes Graphviz draw the subgraph as a cluster. The shared counter
    // gives sequences such as node_0, cluster_1, node_2.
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
    // The edge copies both ids, so it holds no reference to the nodes.
    m_edges.push_back(std::make_unique<Edge>(from, to));
    return *m_edges.back();
}

void Graph::write_body(std::ostream &out, size_t depth) const
{
    const auto pad = indent(depth);
    for (const auto &name_value :
         {std::make_pair("graph", &m_attributes), std::make_pair("node", &m_node_attributes)}) {
        // Default node attributes are written before the nodes, since DOT applies them only to
        // nodes declared after them.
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
    // Stream write failures show up in commit(). On the early return, the AtomicFile is dropped
    // without a commit, which removes its temporary.
    return KELZO_SUCCESS == file->commit();
}

} // namespace dot
} // namespace kelzort
