// The DOT writer's output, checked by Graphviz's own parser.
#include "common/dot_writer.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

using kelzort::dot::RootGraph;

// The layout tool is looked up only at this fixed path.
const char *const DOT = "/usr/bin/dot";

class DotWriterTest : public ::testing::Test {
protected:
    // Writes the graph and has Graphviz lay it out; the file's text in `text`.
    void expect_accepted_by_dot(const RootGraph &graph, std::string &text)
    {
        const auto path = m_dir + "/graph.dot";
        ASSERT_TRUE(graph.write_to_file(path));
        std::ifstream file(path);
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        // The file is written and read back before this check, so text is filled even when the
        // layout step is skipped.
        if (0 != ::access(DOT, X_OK)) {
            GTEST_SKIP() << "Graphviz 'dot' is not installed at " << DOT << " (Debian package graphviz)";
        }
        // Each path is wrapped in single quotes for the shell. Error output goes to a file, so any
        // message from the tool fails the test, not only a nonzero exit.
        const auto command =
            std::string(DOT) + " -Tsvg '" + path + "' -o '" + m_dir + "/graph.svg' 2>'" + m_dir + "/dot.err'";
        std::ifstream errors;
        const int status = std::system(command.c_str());
        errors.open(m_dir + "/dot.err");
        const std::string messages((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
        EXPECT_EQ(0, status) << messages << "\n" << text;
        EXPECT_EQ("", messages) << text;
    }

    const test_support::TempFolder m_folder;
    // Members are initialised in declaration order, so m_folder already exists when its path is
    // taken here.
    const std::string m_dir = m_folder.path();
};

TEST(DotHtmlEscape, EscapesTheFourMarkupCharacters)
{
    EXPECT_EQ("a &amp; b &lt;c&gt; &quot;d&quot; 'e'", kelzort::dot::escape_html("a & b <c> \"d\" 'e'"));
    // Escaping does not recognise existing entities: an ampersand that already starts one is
    // escaped again.
    EXPECT_EQ("&amp;amp;", kelzort::dot::escape_html("&amp;"));
}

TEST_F(DotWriterTest, ClustersNodesEdgesAndAttributes)
{
    const std::string nasty = "/tmp/a&b/<model> \"x\".qim";
    RootGraph graph("<font point-size=\"28\"><b>Network:</b> " + kelzort::dot::escape_html(nasty) + "</font>");
    graph.attributes().set("labelloc", "t");
    graph.attributes().set("rankdir", "LR");
    graph.attributes().set("packmode", "array_t2");
    // The replaced value is the only one written: array_t3 must appear and array_t2 must not.
    graph.attributes().set("packmode", "array_t3"); // replaces, keeps its place

    auto &frame = graph.add_cluster(
        "<table border=\"0\">\n\t<tr><td align=\"left\">x&lt;1<br align=\"left\" /></td></tr>\n</table>");
    frame.attributes().set("peripheries", 0.0);
    auto &element = frame.add_cluster("<table border=\"0\">\n\t<tr><td align=\"text\">" +
                                      kelzort::dot::escape_html("Element<&>\"") + "</td></tr>\n</table>");
    element.attributes().set("tooltip", "line one\nquote \" and backslash \\");
    element.attributes().set("style", "rounded");
    element.default_node_attributes().set("shape", "rectangle");
    element.default_node_attributes().set("height", 0.5);
    element.default_node_attributes().set("fixedsize", true);
    auto &sink = element.add_node("sink");
    // A node added without a name has no label.
    auto &hidden = element.add_node();
    hidden.attributes().set("style", "invis");
    element.add_edge(sink, hidden).attributes().set("style", "invis");

    auto &terminal = graph.add_node("user_input");
    terminal.attributes().set("width", 1.0);
    graph.add_edge(terminal, sink);

    std::string text;
    expect_accepted_by_dot(graph, text);
    EXPECT_EQ(0u, text.find("digraph root {\n"));
    EXPECT_NE(std::string::npos, text.find("packmode=\"array_t3\""));
    EXPECT_EQ(std::string::npos, text.find("array_t2"));
    EXPECT_NE(std::string::npos, text.find("&lt;model&gt; &quot;x&quot;.qim"));
    // In a quoted attribute a line feed is written as backslash-n, and quote and backslash each
    // get a backslash before them.
    EXPECT_NE(std::string::npos, text.find(R"(tooltip="line one\nquote \" and backslash \\")"));
    EXPECT_NE(std::string::npos, text.find("fixedsize=true"));
    EXPECT_NE(std::string::npos, text.find("height=0.5"));
    // Booleans are written as words and numbers in their shortest form, so 1.0 becomes 1 and 0.5
    // stays 0.5.
    EXPECT_NE(std::string::npos, text.find("width=1"));
    EXPECT_NE(std::string::npos, text.find("subgraph cluster_"));
    EXPECT_NE(std::string::npos, text.find(" -> "));
}

TEST_F(DotWriterTest, EmptyGraphAndUnlabelledNodes)
{
    RootGraph graph("");
    graph.add_node();
    std::string text;
    expect_accepted_by_dot(graph, text);
}

// Graphviz refuses a file that is not UTF-8: each byte of no well-formed sequence becomes U+FFFD, in HTML labels
// and quoted texts alike, and well-formed text of any length passes unchanged.
TEST_F(DotWriterTest, TextThatIsNotUtf8IsReplacedByteByByte)
{
    const std::string fine = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";
    const std::string bad[] = {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"};
    // Replacement goes byte by byte, so each entry here holds as many U+FFFD as its counterpart in
    // bad has bytes: two for the second, four for the fourth.
    const std::string replaced[] = {"\uFFFD",       "\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD\uFFFD",
                                    "\uFFFD\uFFFD", "\uFFFD"};
    std::string all_bad, all_replaced;
    for (size_t i = 0; i < sizeof(bad) / sizeof(bad[0]); ++i) {
        // The separator after each case keeps one case's bytes from joining the next into a
        // different sequence.
        all_bad += bad[i] + "|";
        all_replaced += replaced[i] + "|";
    }
    RootGraph graph("<b>" + fine + " " + all_bad + "</b>");
    graph.add_node(all_bad + fine).attributes().set("tooltip", "/models/n\xE9t.qim");
    std::string text;
    expect_accepted_by_dot(graph, text);
    EXPECT_NE(std::string::npos, text.find("<b>" + fine + " " + all_replaced + "</b>")) << text;
    // In a node name, the invalid bytes before the well-formed text are replaced and the text
    // after them is unchanged.
    EXPECT_NE(std::string::npos, text.find("\"" + all_replaced + fine + "\"")) << text;
    // A lone invalid byte inside a path becomes a single U+FFFD, and the rest of the path is kept.
    EXPECT_NE(std::string::npos, text.find("\"/models/n\uFFFDt.qim\"")) << text;
}

// Graphviz reads an HTML-like label as XML, and writes quoted texts into SVG: a character XML forbids becomes
// U+FFFD as well, while tab, line feed, carriage return and every other character pass.
TEST_F(DotWriterTest, CharactersThatXmlForbidsAreReplaced)
{
    const std::string forbidden = "\x01|\x0B|\x1F|\xEF\xBF\xBE|\xEF\xBF\xBF";
    const std::string replaced = "\uFFFD|\uFFFD|\uFFFD|\uFFFD|\uFFFD";
    const std::string allowed = "\t\r\x7F\xC2\x80\xEF\xBF\xBD\xF4\x8F\xBF\xBF";
    RootGraph graph("<b>/models/m" + forbidden + allowed + ".qim</b>");
    graph.add_node("x").attributes().set("tooltip", forbidden);
    std::string text;
    expect_accepted_by_dot(graph, text);
    // The allowed characters must pass unchanged right after the replaced ones.
    EXPECT_NE(std::string::npos, text.find("<b>/models/m" + replaced + allowed + ".qim</b>")) << text;
    EXPECT_NE(std::string::npos, text.find("tooltip=\"" + replaced + "\"")) << text;
}

TEST_F(DotWriterTest, UnwritablePathLeavesNothing)
{
    RootGraph graph("x");
    // The parent folder does not exist, so nothing can be created.
    EXPECT_FALSE(graph.write_to_file(m_dir + "/missing/graph.dot"));
    EXPECT_FALSE(graph.write_to_file(m_dir)); // a folder is in the way
    // The shell test passes only when ls -A lists nothing, so neither failed write may leave a
    // partial or temporary file behind.
    EXPECT_EQ(0, std::system(("test -z \"$(ls -A '" + m_dir + "')\"").c_str()));
}

} // namespace
