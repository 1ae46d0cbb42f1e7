// A small writer of Graphviz DOT files: a directed graph of clusters, nodes and edges with attributes.
// Text values are quoted and escaped here; HTML-like labels are written as given, so whoever builds one
// escapes its texts with escape_html(). Every text is written as Graphviz takes it, valid UTF-8 without the
// characters XML forbids: a byte of no well-formed sequence and such a character become U+FFFD (valid_utf8()).
#ifndef KELZORT_COMMON_DOT_WRITER_HPP
#define KELZORT_COMMON_DOT_WRITER_HPP

#include <cstddef>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kelzort {
namespace dot {

// "&", "<", ">" and '"' as HTML entities, for text placed inside an HTML-like label.
std::string escape_html(const std::string &text);

// Attributes in the order they were first set; setting one again replaces its value.
class Attributes final {
public:
    void set(const std::string &name, const std::string &text);
    void set(const std::string &name, const char *text) { set(name, std::string(text)); }
    void set(const std::string &name, double number);
    void set(const std::string &name, bool value);
    void set_html(const std::string &name, const std::string &html);

    bool empty() const { return m_order.empty(); }
    // name=value pairs separated by ", ".
    std::string to_string() const;

private:
    void put(const std::string &name, std::string rendered);

    std::vector<std::string> m_order;
    std::map<std::string, std::string> m_values;
};

class Node final {
public:
    explicit Node(std::string id) : m_id(std::move(id)) {}
    const std::string &id() const { return m_id; }
    Attributes &attributes() { return m_attributes; }
    const Attributes &attributes() const { return m_attributes; }

private:
    std::string m_id;
    Attributes m_attributes;
};

class Edge final {
public:
    Edge(const Node &from, const Node &to) : m_from(from.id()), m_to(to.id()) {}
    Attributes &attributes() { return m_attributes; }
    const Attributes &attributes() const { return m_attributes; }
    const std::string &from() const { return m_from; }
    const std::string &to() const { return m_to; }

private:
    std::string m_from;
    std::string m_to;
    Attributes m_attributes;
};

class RootGraph;

// The root graph or one of its clusters. Everything it holds belongs to it.
class Graph {
public:
    virtual ~Graph() = default;
    Graph(const Graph &) = delete;
    Graph &operator=(const Graph &) = delete;

    // A cluster whose label is HTML-like.
    Graph &add_cluster(const std::string &html_label);
    Node &add_node();
    Node &add_node(const std::string &label);
    Edge &add_edge(const Node &from, const Node &to);

    Attributes &attributes() { return m_attributes; }
    Attributes &default_node_attributes() { return m_node_attributes; }

protected:
    Graph(RootGraph &root, std::string id) : m_root(root), m_id(std::move(id)) {}
    void write_body(std::ostream &out, size_t depth) const;

private:
    RootGraph &m_root;
    std::string m_id;
    Attributes m_attributes;
    Attributes m_node_attributes;
    std::vector<std::unique_ptr<Graph>> m_clusters;
    std::vector<std::unique_ptr<Node>> m_nodes;
    std::vector<std::unique_ptr<Edge>> m_edges;

    friend class RootGraph;
};

class RootGraph : public Graph {
public:
    // A directed graph whose label is HTML-like.
    explicit RootGraph(const std::string &html_label);

    void write(std::ostream &out) const;
    std::string to_string() const;
    // True when the file was created, written and closed; a failure leaves no file behind.
    bool write_to_file(const std::string &path) const;

private:
    friend class Graph;
    std::string next_id(const char *prefix) { return prefix + std::to_string(m_next_id++); }

    size_t m_next_id = 0;
};

} // namespace dot
} // namespace kelzort

#endif
