// The host-side pipelines of a run's virtual streams as one Graphviz DOT graph: an element is a rounded box with
// a node per port, edges follow the port connections, and "user_input", "user_output" and "HW" boxes mark where
// data enters and leaves. With statistics, each element is framed by a table of its accumulators.
#ifndef KELZORTCLI_GRAPH_PRINTER_HPP
#define KELZORTCLI_GRAPH_PRINTER_HPP

#include "common/dot_writer.hpp"

#include "kelzort/pipeline.hpp"
#include "kelzort/status.h"
#include "kelzort/vstream.hpp"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kelzort {

class GraphPrinter final {
public:
    GraphPrinter() = delete;

    // Per network group, the virtual streams of each network by network name.
    using InputVStreamSets = std::vector<std::map<std::string, std::vector<std::reference_wrapper<InputVStream>>>>;
    using OutputVStreamSets = std::vector<std::map<std::string, std::vector<std::reference_wrapper<OutputVStream>>>>;

    static std::string format_title_label(const std::string &title, uint32_t font_size);
    enum Alignment { LEFT = 0, RIGHT = 1, NONE = 2 };
    // Lines are HTML already: escape plain text with dot::escape_html first.
    static std::string format_html_table(const std::vector<std::string> &lines, Alignment alignment);
    static std::string format_packmode(size_t count);
    static std::string format_statistics_label(const std::vector<AccumulatorPtr> &accumulators);

    // The pipelines of one network group's virtual streams, each in its stream's order.
    struct GroupPipelines {
        std::vector<std::vector<PipelineElementPtr>> inputs;
        std::vector<std::vector<PipelineElementPtr>> outputs;
    };

    class PipelineGraph final : public dot::RootGraph {
    public:
        // 0, or 14 when the file cannot be written.
        static kelzo_status write_dot_file(const InputVStreamSets &inputs, const OutputVStreamSets &outputs,
                                           const std::string &title, const std::string &output_path, bool statistics);

        PipelineGraph(const InputVStreamSets &inputs, const OutputVStreamSets &outputs, const std::string &title,
                      bool statistics);
        PipelineGraph(const std::vector<GroupPipelines> &groups, const std::string &title, bool statistics);

    private:
        struct ElementNode {
            dot::Graph *cluster = nullptr;
            std::map<std::string, dot::Node *> sink_nodes;
            std::map<std::string, dot::Node *> source_nodes;
            bool visited = false;

            // The sink node of that name, else the source node; std::out_of_range when neither exists.
            dot::Node &port_node(const std::string &name);
            void add_source_node(const std::string &name);
        };

        void add_pipeline_elements(const std::vector<PipelineElementPtr> &pipeline, bool statistics);
        ElementNode create_element_node(const PipelineElement &element,
                                        const std::vector<AccumulatorPtr> &accumulators);
        dot::Node &add_terminal_node(const std::string &label);
        void connect_pipeline(const std::vector<PipelineElementPtr> &pipeline, const std::string &entry_label,
                              const std::string &exit_label);
        void connect_element(const PipelineElement &element, const std::string &exit_label);

        std::map<std::string, ElementNode> m_elements;
    };
};

} // namespace kelzort

#endif
