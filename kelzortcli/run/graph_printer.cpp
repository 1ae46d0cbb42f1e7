/*
 * Renders the host-side pipelines of virtual streams as a Graphviz DOT graph. The stream sets are
 * first flattened into per-group pipeline lists. For each group the constructor registers every
 * element once, keyed by name in m_elements. It then walks from entry elements (those whose sinks
 * all lack a predecessor) along each source's next link, marking elements visited so shared or
 * repeated elements are drawn once. Each element becomes a cluster with one node per port, and
 * placeholder invisible ports are added when an element has no sinks or no sources. Labels are
 * built by the static format_* helpers.
 */
#include "run/graph_printer.hpp"

#include "run/infer_stats_printer.hpp"

#include "common/check.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace kelzort {
namespace {

constexpr uint32_t TITLE_FONT_SIZE = 28;
constexpr uint32_t STATISTIC_PRECISION = 4;
// Map keys for the invisible placeholder ports, so that every element has at least one sink node
// and one source node to attach edges to.
const char *const DUMMY_SINK = "dummy_sink";
const char *const DUMMY_SOURCE = "dummy_source";

// Networks in name order, streams in list order.
template <typename StreamSet>
std::vector<std::vector<PipelineElementPtr>> pipelines_of(const StreamSet &set)
{
    std::vector<std::vector<PipelineElementPtr>> pipelines;
    for (const auto &network : set) {
        for (const auto &vstream : network.second) {
            pipelines.push_back(vstream.get().get_pipeline());
        }
    }
    return pipelines;
}

std::vector<GraphPrinter::GroupPipelines> pipelines_of(const GraphPrinter::InputVStreamSets &inputs,
                                                       const GraphPrinter::OutputVStreamSets &outputs)
{
    // Only indices present in both lists become groups. Example: three input sets and two output
    // sets give two groups, and the third input set is ignored.
    std::vector<GraphPrinter::GroupPipelines> groups(std::min(inputs.size(), outputs.size()));
    for (size_t i = 0; i < groups.size(); ++i) {
        groups[i].inputs = pipelines_of(inputs[i]);
        groups[i].outputs = pipelines_of(outputs[i]);
    }
    return groups;
}

} // namespace

std::string GraphPrinter::format_title_label(const std::string &title, uint32_t font_size)
{
    // The title is HTML-escaped, but the surrounding markup is not, so the result must be used as
    // an HTML-like label.
    return fmt::format("<font point-size=\"{}\"><b>Network:</b> {}</font>", font_size, dot::escape_html(title));
}

std::string GraphPrinter::format_html_table(const std::vector<std::string> &lines, Alignment alignment)
{
    // An empty string signals "no table"; create_element_node relies on this to skip the
    // statistics frame.
    if (lines.empty()) {
        return "";
    }
    std::string table = "<table border=\"0\">\n";
    for (const auto &line : lines) {
        // With LEFT or RIGHT, a closing <br align> justifies the line; NONE adds no break and
        // leaves the cell's default alignment.
        table += "\t<tr><td align=\"text\">" + line;
        if (LEFT == alignment) {
            table += "<br align=\"left\" />";
        } else if (RIGHT == alignment) {
            table += "<br align=\"right\" />";
        }
        table += "</td></tr>\n";
    }
    return table + "</table>";
}

// Example: 2 inputs and 3 outputs give "array_t5".
std::string GraphPrinter::format_packmode(size_t count) { return "array_t" + std::to_string(count); }

std::string GraphPrinter::format_statistics_label(const std::vector<AccumulatorPtr> &accumulators)
{
    std::vector<std::string> lines;
    for (const auto &accumulator : accumulators) {
        // Null accumulators and those with no or zero samples add no lines; if none remain, the
        // label is empty.
        if (!accumulator) {
            continue;
        }
        const auto results = accumulator->get();
        if (!results.count() || (0 == results.count().value())) {
            continue;
        }
        // Each accumulator takes two table rows. The first ends in ", " so the pair reads as one
        // list, e.g. mean=1.2500, min=…, max=…, then var=…, sd=…, mean_sd=….
        lines.push_back("<B>" + dot::escape_html(accumulator->data_name()) + ": </B>" +
                        format_statistic(results.mean(), "mean", STATISTIC_PRECISION) + ", " +
                        format_statistic(results.min(), "min", STATISTIC_PRECISION) + ", " +
                        format_statistic(results.max(), "max", STATISTIC_PRECISION) + ", ");
        lines.push_back(format_statistic(results.var(), "var", STATISTIC_PRECISION) + ", " +
                        format_statistic(results.sd(), "sd", STATISTIC_PRECISION) + ", " +
                        format_statistic(results.mean_sd(), "mean_sd", STATISTIC_PRECISION));
    }
    return format_html_table(lines, LEFT);
}

kelzo_status GraphPrinter::PipelineGraph::write_dot_file(const InputVStreamSets &inputs,
                                                         const OutputVStreamSets &outputs, const std::string &title,
                                                         const std::string &output_path, bool statistics)
{
    PipelineGraph graph(inputs, outputs, title, statistics);
    // errno is read right after the failed write so the message reflects that failure.
    CHECK(graph.write_to_file(output_path), KELZO_FILE_OPERATION_FAILURE,
          "Faild writing graph '.dot' file to output_path='{}': {}", output_path, std::strerror(errno));
    return KELZO_SUCCESS;
}

GraphPrinter::PipelineGraph::PipelineGraph(const InputVStreamSets &inputs, const OutputVStreamSets &outputs,
                                           const std::string &title, bool statistics)
    : PipelineGraph(pipelines_of(inputs, outputs), title, statistics)
{}

GraphPrinter::PipelineGraph::PipelineGraph(const std::vector<GroupPipelines> &groups, const std::string &title,
                                           bool statistics)
    : dot::RootGraph(format_title_label(title, TITLE_FONT_SIZE))
{
    // "t" puts the title at the top, and LR lays the pipeline out left to right.
    attributes().set("labelloc", "t");
    attributes().set("rankdir", "LR");

    for (const auto &group : groups) {
        // A later group replaces the value: the file carries the last group's count.
        attributes().set("packmode", format_packmode(group.inputs.size() + group.outputs.size()));

        // Every element of the group is registered before any connection is drawn.
        for (const auto &pipeline : group.outputs) {
            add_pipeline_elements(pipeline, statistics);
        }
        for (const auto &pipeline : group.inputs) {
            add_pipeline_elements(pipeline, statistics);
        }
        for (const auto &pipeline : group.outputs) {
            connect_pipeline(pipeline, "HW", "user_output");
        }
        for (const auto &pipeline : group.inputs) {
            connect_pipeline(pipeline, "user_input", "HW");
        }
    }
}

dot::Node &GraphPrinter::PipelineGraph::ElementNode::port_node(const std::string &name)
{
    const auto sink = sink_nodes.find(name);
    if (sink_nodes.end() != sink) {
        return *sink->second;
    }
    return *source_nodes.at(name);
}

// The invisible edge from the first sink (in name order) ranks the source after the sinks under LR
// layout. It is only added when a sink exists, which create_element_node guarantees by adding
// sinks, or the placeholder sink, first.
void GraphPrinter::PipelineGraph::ElementNode::add_source_node(const std::string &name)
{
    auto &node = cluster->add_node("source");
    node.attributes().set("tooltip", name);
    source_nodes.emplace(name, &node);
    if (!sink_nodes.empty()) {
        cluster->add_edge(*sink_nodes.begin()->second, node).attributes().set("style", "invis");
    }
}

void GraphPrinter::PipelineGraph::add_pipeline_elements(const std::vector<PipelineElementPtr> &pipeline,
                                                        bool statistics)
{
    for (const auto &element : pipeline) {
        // An element already registered under its name keeps its first node and statistics, even
        // if it appears again in another pipeline or a later group.
        if (!element || (0 != m_elements.count(element->name()))) {
            continue;
        }
        std::vector<AccumulatorPtr> accumulators;
        if (statistics) {
            if (auto latency = element->get_latency_accumulator()) {
                accumulators.push_back(latency);
            }
            if (auto fps = element->get_fps_accumulator()) {
                accumulators.push_back(fps);
            }
            for (const auto &queue_size : element->get_queue_size_accumulators()) {
                if (queue_size) {
                    accumulators.push_back(queue_size);
                }
            }
        }
        m_elements.emplace(element->name(), create_element_node(*element, accumulators));
    }
}

GraphPrinter::PipelineGraph::ElementNode GraphPrinter::PipelineGraph::create_element_node(
    const PipelineElement &element, const std::vector<AccumulatorPtr> &accumulators)
{
    // The element name is the cluster's label, escaped because format_html_table expects HTML
    // lines.
    const auto title = format_html_table({dot::escape_html(element.name())}, NONE);
    const auto statistics = format_statistics_label(accumulators);

    ElementNode node;
    // Without statistics the port cluster hangs off the root. With them, an outer borderless frame
    // (peripheries 0) carries the statistics table at the bottom, and the inner port cluster
    // repeats it as a tooltip.
    if (statistics.empty()) {
        node.cluster = &add_cluster(title);
    } else {
        auto &frame = add_cluster(statistics);
        frame.attributes().set("labelloc", "b");
        frame.attributes().set("peripheries", 0.0);
        node.cluster = &frame.add_cluster(title);
        node.cluster->attributes().set("tooltip", statistics);
    }

    auto &cluster = *node.cluster;
    cluster.attributes().set("color", "lightgrey");
    cluster.attributes().set("bgcolor", "lightgrey");
    cluster.attributes().set("style", "rounded");
    cluster.attributes().set("labelloc", "t");
    // These defaults apply to the port nodes added below, giving every port the same fixed-size
    // white box.
    auto &defaults = cluster.default_node_attributes();
    defaults.set("style", "filled");
    defaults.set("color", "white");
    defaults.set("shape", "rectangle");
    defaults.set("height", 0.5);
    defaults.set("width", 0.7);
    defaults.set("fixedsize", "true");

    for (const auto &sink : element.sinks()) {
        auto &sink_node = cluster.add_node("sink");
        sink_node.attributes().set("tooltip", sink.name());
        node.sink_nodes.emplace(sink.name(), &sink_node); // the first port of a name wins
    }
    // Without any sink, an invisible placeholder keeps sink_nodes non-empty, so add_source_node
    // and the dummy-source edge can use sink_nodes.begin().
    if (element.sinks().empty()) {
        auto &dummy = cluster.add_node();
        dummy.attributes().set("style", "invis");
        node.sink_nodes.emplace(DUMMY_SINK, &dummy);
    }
    for (const auto &source : element.sources()) {
        node.add_source_node(source.name());
    }
    // Without any source, an invisible placeholder is added and linked invisibly from the first
    // sink, matching the layout add_source_node gives real sources.
    if (element.sources().empty()) {
        auto &dummy = cluster.add_node();
        dummy.attributes().set("style", "invis");
        node.source_nodes.emplace(DUMMY_SOURCE, &dummy);
        cluster.add_edge(*node.sink_nodes.begin()->second, dummy).attributes().set("style", "invis");
    }
    return node;
}

// Each call makes a new node, so every entry or exit point gets its own box even when labels
// repeat.
dot::Node &GraphPrinter::PipelineGraph::add_terminal_node(const std::string &label)
{
    auto &node = add_node(label);
    node.attributes().set("shape", "rectangle");
    node.attributes().set("height", 0.5);
    node.attributes().set("width", 1.0);
    node.attributes().set("fixedsize", "true");
    return node;
}

void GraphPrinter::PipelineGraph::connect_pipeline(const std::vector<PipelineElementPtr> &pipeline,
                                                   const std::string &entry_label, const std::string &exit_label)
{
    for (const auto &element : pipeline) {
        if (!element) {
            continue;
        }
        // An element counts as an entry only if none of its sinks has a predecessor. An element
        // with no sinks also counts, and gets no entry box, because the loop below then draws
        // nothing.
        bool is_entry = true;
        for (const auto &sink : element->sinks()) {
            is_entry = is_entry && (nullptr == sink.prev());
        }
        if (!is_entry) {
            continue;
        }
        // at() throws std::out_of_range for an element not registered by add_pipeline_elements, so
        // elements must be added before any connection is drawn.
        auto &node = m_elements.at(element->name());
        if (node.visited) {
            continue;
        }
        for (const auto &sink : element->sinks()) {
            // One entry box per sink port, each edge ending on that port's node.
            auto &terminal = add_terminal_node(entry_label);
            add_edge(terminal, node.port_node(sink.name()));
        }
        connect_element(*element, exit_label);
    }
}

// A depth-first walk. visited is set before recursing, so an element reached by two paths, or
// through a cycle, is expanded only once, although every edge into it is still drawn.
void GraphPrinter::PipelineGraph::connect_element(const PipelineElement &element, const std::string &exit_label)
{
    auto &node = m_elements.at(element.name());
    if (node.visited) {
        return;
    }
    node.visited = true;
    for (const auto &source : element.sources()) {
        if (nullptr != source.next()) {
            // The downstream element must also be registered, or at() throws; its port is found by
            // the name of the pad that source.next() points to.
            const auto &downstream = source.next()->element();
            auto &downstream_node = m_elements.at(downstream.name());
            add_edge(node.port_node(source.name()), downstream_node.port_node(source.next()->name()));
            connect_element(downstream, exit_label);
        } else {
            // A source with no next pad ends the pipeline at its own exit box.
            auto &terminal = add_terminal_node(exit_label);
            add_edge(node.port_node(source.name()), terminal);
        }
    }
}

} // namespace kelzort
