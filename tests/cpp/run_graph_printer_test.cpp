// The pipeline graph over hand-made pipelines: shared elements, placeholder ports, statistics frames, and
// Graphviz's acceptance of every file.
#include "run/graph_printer.hpp"
#include "sim/frames/sim_accumulator.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include <unistd.h>

namespace {

using kelzort::GraphPrinter;
using kelzort::PipelineElementPtr;
using kelzort::PipelinePort;

// Sets the element's statistics fields directly, so tests can attach fps and queue-size
// accumulators without running a pipeline.
class TestElement final : public kelzort::PipelineElement {
public:
    TestElement(const std::string &name, size_t sinks, size_t sources) : PipelineElement(name, sinks, sources) {}
    void set_fps(kelzort::AccumulatorPtr accumulator) { m_fps_accumulator = std::move(accumulator); }
    void add_queue(kelzort::AccumulatorPtr accumulator) { m_queue_size_accumulators.push_back(std::move(accumulator)); }
};

std::shared_ptr<TestElement> element(const std::string &name, size_t sinks, size_t sources)
{
    return std::make_shared<TestElement>(name, sinks, sources);
}

// Joins a source port to a sink port by index. The indexes must be below the counts given at
// construction.
void connect(TestElement &from, size_t source, TestElement &to, size_t sink)
{
    PipelinePort::connect(from.sources()[source], to.sinks()[sink]);
}

// Counts occurrences, overlapping ones included, since each search resumes one past the last hit:
// "aaa" holds "aa" twice.
size_t count(const std::string &text, const std::string &pattern)
{
    size_t n = 0;
    for (auto pos = text.find(pattern); std::string::npos != pos; pos = text.find(pattern, pos + 1)) {
        ++n;
    }
    return n;
}

class GraphPrinterTest : public ::testing::Test {
protected:
    // The file's text; Graphviz must lay it out without a complaint.
    std::string write_and_check(const GraphPrinter::PipelineGraph &graph)
    {
        const auto path = m_dir + "/graph.dot";
        EXPECT_TRUE(graph.write_to_file(path));
        std::ifstream file(path);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // With no executable dot at /usr/bin/dot the test fails instead of skipping, so Graphviz's
        // check is never silently left out.
        if (0 == ::access("/usr/bin/dot", X_OK)) {
            const auto errors = m_dir + "/dot.err";
            // dot must exit with 0 on the written file; its stderr goes to dot.err for the checks
            // below.
            EXPECT_EQ(0, std::system(("/usr/bin/dot -Tsvg '" + path + "' -o /dev/null 2>'" + errors + "'").c_str()))
                << text;
            // Fixed-size boxes may draw a layout warning; anything about the syntax is a fault.
            std::ifstream error_file(errors);
            const std::string messages((std::istreambuf_iterator<char>(error_file)), std::istreambuf_iterator<char>());
            // "rror" matches both "Error" and "error".
            EXPECT_EQ(std::string::npos, messages.find("rror")) << messages << text;
            EXPECT_EQ(std::string::npos, messages.find("syntax")) << messages << text;
        } else {
            ADD_FAILURE() << "Graphviz 'dot' is not installed at /usr/bin/dot (Debian package graphviz)";
        }
        return text;
    }

    const test_support::TempFolder m_folder;
    const std::string m_dir = m_folder.path();
};

// Titles escape &, <, > and " for Graphviz's HTML labels. An empty row list gives an empty string.
// LEFT and RIGHT end each row with a br of that alignment, while NONE adds none.
TEST(GraphPrinterLabels, TitleTablesAndPackmode)
{
    EXPECT_EQ("<font point-size=\"28\"><b>Network:</b> a&amp;b&lt;c&gt;&quot;d&quot;.qim</font>",
              GraphPrinter::format_title_label("a&b<c>\"d\".qim", 28));
    EXPECT_EQ("", GraphPrinter::format_html_table({}, GraphPrinter::LEFT));
    EXPECT_EQ("<table border=\"0\">\n\t<tr><td align=\"text\">x<br align=\"left\" /></td></tr>\n"
              "\t<tr><td align=\"text\">y<br align=\"left\" /></td></tr>\n</table>",
              GraphPrinter::format_html_table({"x", "y"}, GraphPrinter::LEFT));
    EXPECT_EQ("<table border=\"0\">\n\t<tr><td align=\"text\">x<br align=\"right\" /></td></tr>\n</table>",
              GraphPrinter::format_html_table({"x"}, GraphPrinter::RIGHT));
    EXPECT_EQ("<table border=\"0\">\n\t<tr><td align=\"text\">x</td></tr>\n</table>",
              GraphPrinter::format_html_table({"x"}, GraphPrinter::NONE));
    EXPECT_EQ("array_t12", GraphPrinter::format_packmode(12));
}

TEST(GraphPrinterLabels, StatisticsSkipEmptyAccumulatorsAndShowMissingValues)
{
    auto fps = kelzort::sim::RunningAccumulator::create("fps<&>");
    fps->add(2.0);
    auto empty = kelzort::sim::RunningAccumulator::create("queue_size");
    // A null pointer and an accumulator with no samples are both skipped. The accumulator's name
    // is escaped like any label text.
    const auto label = GraphPrinter::format_statistics_label({fps, nullptr, empty});
    // One sample: no variance yet, so those print as "-".
    EXPECT_EQ("<table border=\"0\">\n"
              "\t<tr><td align=\"text\"><B>fps&lt;&amp;&gt;: </B>mean=2.0000, min=2.0000, max=2.0000, "
              "<br align=\"left\" /></td></tr>\n"
              "\t<tr><td align=\"text\">var=-, sd=-, mean_sd=-<br align=\"left\" /></td></tr>\n</table>",
              label);
    // With only empty accumulators the label is empty, which is what leaves an element without a
    // statistics frame.
    EXPECT_EQ("", GraphPrinter::format_statistics_label({empty}));
}

TEST_F(GraphPrinterTest, InputAndOutputPipelinesWithTerminals)
{
    // Unconnected ports at the ends meet the terminals: user_input -> PreInfer -> HwWrite -> HW, and
    // HW -> HwRead -> PostInfer -> user_output.
    auto pre = element("PreInfer_in", 1, 1);
    auto write = element("HwWrite_in", 1, 1);
    connect(*pre, 0, *write, 0);
    auto read = element("HwRead_out", 1, 1);
    auto post = element("PostInfer_out", 1, 1);
    connect(*read, 0, *post, 0);

    // One group with one input and one output pipeline. The title path carries every character
    // that needs escaping.
    GraphPrinter::PipelineGraph graph({{{{pre, write}}, {{read, post}}}}, "/models/a&b <c> \"q\".qim", false);
    const auto text = write_and_check(graph);
    EXPECT_NE(std::string::npos, text.find("<b>Network:</b> /models/a&amp;b &lt;c&gt; &quot;q&quot;.qim"));
    // packmode array_t2 counts this group's two pipelines.
    EXPECT_NE(std::string::npos, text.find("labelloc=\"t\", rankdir=\"LR\", packmode=\"array_t2\""));
    EXPECT_EQ(4u, count(text, "subgraph cluster_"));
    EXPECT_EQ(1u, count(text, "label=\"user_input\""));
    // HW appears twice: once after the write element and once before the read element.
    EXPECT_EQ(2u, count(text, "label=\"HW\""));
    EXPECT_EQ(1u, count(text, "label=\"user_output\""));
    // No element lacks a port here, so no invisible placeholder node is drawn.
    EXPECT_EQ(0u, count(text, "[style=\"invis\"];\n    node_")); // no placeholder node
    EXPECT_NE(std::string::npos, text.find("color=\"lightgrey\", bgcolor=\"lightgrey\", style=\"rounded\""));
    EXPECT_NE(std::string::npos,
              text.find("node [style=\"filled\", color=\"white\", shape=\"rectangle\", height=0.5, width=0.7, "
                        "fixedsize=\"true\"]"));
    EXPECT_NE(std::string::npos,
              text.find("[label=\"HW\", shape=\"rectangle\", height=0.5, width=1, fixedsize=\"true\"]"));
}

TEST_F(GraphPrinterTest, ElementsWithoutPortsGetInvisiblePlaceholders)
{
    // The write element has no source and the read element no sink. The missing ports get
    // invisible nodes and edges and never meet a HW terminal.
    auto write = element("HwWrite_in", 1, 0);
    auto read = element("HwRead_out", 0, 1);
    GraphPrinter::GroupPipelines group;
    group.inputs = {{write}};
    group.outputs = {{read}};
    GraphPrinter::PipelineGraph graph({group}, "placeholders", false);
    const auto text = write_and_check(graph);
    // Two invisible nodes, each joined by an invisible edge; no terminal for a missing port.
    const std::regex invisible_node(R"(\n\s+node_\d+ \[style="invis"\];)");
    const std::regex invisible_edge(R"(node_\d+ -> node_\d+ \[style="invis"\];)");
    EXPECT_EQ(2, std::distance(std::sregex_iterator(text.begin(), text.end(), invisible_node), std::sregex_iterator()));
    EXPECT_EQ(2, std::distance(std::sregex_iterator(text.begin(), text.end(), invisible_edge), std::sregex_iterator()));
    EXPECT_EQ(1u, count(text, "label=\"user_input\""));
    EXPECT_EQ(1u, count(text, "label=\"user_output\""));
    EXPECT_EQ(0u, count(text, "label=\"HW\""));
}

// read and demux appear in both output pipelines but must be drawn once, and their edges written
// once.
TEST_F(GraphPrinterTest, SharedElementIsDrawnAndWalkedOnce)
{
    // One raw read feeds a demux whose two sources lead to two output streams' own elements.
    auto read = element("HwRead_shared", 1, 1);
    auto demux = element("Demux", 1, 2);
    auto first = element("PostInfer_first", 1, 1);
    auto second = element("PostInfer_second", 1, 1);
    connect(*read, 0, *demux, 0);
    connect(*demux, 0, *first, 0);
    connect(*demux, 1, *second, 0);

    GraphPrinter::GroupPipelines group;
    // Both pipelines list the shared read and demux. Only their last elements differ.
    group.outputs = {{read, demux, first}, {read, demux, second}};
    GraphPrinter::PipelineGraph graph({group}, "shared", false);
    const auto text = write_and_check(graph);
    EXPECT_EQ(4u, count(text, "subgraph cluster_"));
    EXPECT_EQ(1u, count(text, "label=\"HW\""));
    EXPECT_EQ(2u, count(text, "label=\"user_output\""));
    std::regex edge(R"((node_\d+) -> (node_\d+);)");
    std::set<std::string> edges;
    size_t visible = 0;
    // The set keeps distinct edge lines. Equal counts below mean no edge line was written twice.
    for (std::sregex_iterator it(text.begin(), text.end(), edge), end; it != end; ++it) {
        edges.insert(it->str());
        ++visible;
    }
    // HW->read, read->demux, demux->first, demux->second, two to user_output: no edge twice.
    EXPECT_EQ(6u, visible);
    EXPECT_EQ(visible, edges.size());
    EXPECT_NE(std::string::npos, text.find("packmode=\"array_t2\""));
}

// Only an element with sampled statistics gets a frame: pre has two fps samples, while write's
// queue accumulator has none.
TEST_F(GraphPrinterTest, StatisticsFrameAndTooltip)
{
    auto pre = element("PreInfer_in", 1, 1);
    auto write = element("HwWrite_in", 1, 0);
    connect(*pre, 0, *write, 0);
    auto fps = kelzort::sim::RunningAccumulator::create("fps");
    fps->add(10.0);
    fps->add(20.0);
    pre->set_fps(fps);
    write->add_queue(kelzort::sim::RunningAccumulator::create("queue_size")); // no samples: no frame

    GraphPrinter::GroupPipelines group;
    group.inputs = {{pre, write}};
    GraphPrinter::PipelineGraph graph({group}, "stats", true);
    const auto text = write_and_check(graph);
    EXPECT_EQ(1u, count(text, "labelloc=\"b\", peripheries=0"));
    EXPECT_EQ(3u, count(text, "subgraph cluster_"));
    // The mean of 10 and 20 is 15.
    EXPECT_NE(std::string::npos, text.find("<B>fps: </B>mean=15.0000, min=10.0000, max=20.0000, "));
    // The tooltip carries the same table as text, quotes escaped.
    EXPECT_NE(std::string::npos, text.find("tooltip=\"<table border=\\\"0\\\">\\n\t<tr>"));

    // Without the flag there is no frame.
    GraphPrinter::PipelineGraph plain({group}, "stats", false);
    // to_string builds the same text without writing a file. Without the statistics flag, no frame
    // is drawn.
    EXPECT_EQ(std::string::npos, plain.to_string().find("peripheries"));
}

// The first group has two pipelines and the second one. packmode array_t1 shows the value comes
// from the last group.
TEST_F(GraphPrinterTest, PackmodeCarriesTheLastGroupsCount)
{
    auto a = element("A", 1, 0);
    auto b = element("B", 0, 1);
    auto c = element("C", 1, 0);
    GraphPrinter::GroupPipelines first;
    first.inputs = {{a}};
    first.outputs = {{b}};
    GraphPrinter::GroupPipelines second;
    second.inputs = {{c}};
    GraphPrinter::PipelineGraph graph({first, second}, "two groups", false);
    const auto text = write_and_check(graph);
    EXPECT_NE(std::string::npos, text.find("packmode=\"array_t1\""));
    EXPECT_EQ(std::string::npos, text.find("array_t2"));
}

TEST_F(GraphPrinterTest, WriteFailureIsStatus14)
{
    // Writing into a folder that does not exist must return KELZO_FILE_OPERATION_FAILURE, while
    // the same call into the temp folder succeeds.
    EXPECT_EQ(KELZO_FILE_OPERATION_FAILURE,
              GraphPrinter::PipelineGraph::write_dot_file({}, {}, "t", m_dir + "/missing/graph.dot", false));
    EXPECT_EQ(KELZO_SUCCESS, GraphPrinter::PipelineGraph::write_dot_file({}, {}, "t", m_dir + "/graph.dot", false));
}

} // namespace
