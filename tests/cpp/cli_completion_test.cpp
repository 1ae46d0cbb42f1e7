#include "cli_extensions.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using test_support::parse_args;

namespace {

enum class Mode : int32_t { STREAMING, HW_ONLY, RAW };

// A small command tree shaped like the program's: visible and hidden commands, a required positional
// with file validators, an enum option, a container that needs a subcommand, and every kind of check
// that must not run before a completion request is answered.
// The model file the run command's positional checks for, one for the test's process.
const std::string &model_file()
{
    static const test_support::TempFolder folder;
    static const std::string path = folder.file("model.qim", "model");
    return path;
}

struct Tree {
    Tree()
    {
        top.require_subcommand(1, 1);
        top.set_version_flag("-v,--version", "version 1");

        auto *run = top.add_subcommand("run", "Run");
        run->add_option("model", m_model_value)->required()->check(CLI::ExistingFile | CLI::ExistingDirectory);
        run->add_option("-m,--mode", m_mode)
            ->transform(EnumTransformer<Mode>(
                {{"streaming", Mode::STREAMING}, {"hw_only", Mode::HW_ONLY}, {"raw", Mode::RAW, true}}));
        run->add_option("-c,--count", m_count)->check(CLI::Range(1, 10));
        run->add_option("--secret", m_count)->group("");
        run->add_flag("-q", m_flag);
        run->add_option_group("Group")->add_option("--grouped", m_count);
        run->add_subcommand("measure-stats", "");
        run->add_subcommand("collect-runtime-data", "")->add_option("--out", m_text)->required();
        run->callback([this]() { m_executed = true; });

        top.add_subcommand("scan", "Scan")->add_option("--must", m_text)->required();
        top.add_option_group("")->add_subcommand("hidden-cmd", "Hidden");
        auto *control = top.add_subcommand("control", "Control");
        control->require_subcommand(1, 1);
        control->add_subcommand("identify", "");
        // A subcommand that finishes its own processing as soon as its parse ends.
        auto *early = top.add_subcommand("early", "Early");
        early->add_option("--level", m_count)->required();
        early->parse_complete_callback([this]() { m_executed = true; });

        add_completion_support(top);
    }

    CLI::App top{"tree"};
    const std::string m_model = model_file();
    std::string m_model_value;
    Mode m_mode = Mode::STREAMING;
    int m_count = 0;
    bool m_flag = false;
    std::string m_text;
    bool m_executed = false;
};

} // namespace

TEST(CompletionTree, AnswersWithCandidatesAndExitCodeZeroBeforeAnyCheck)
{
    const std::string m_model = Tree().m_model;
    const std::string top_list = "--help\n--version\nrun\nscan\ncontrol\nearly";
    const std::string run_list = "--help\n--mode\n--count\n-q\n--grouped\nmeasure-stats\ncollect-runtime-data";
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"--_autocomplete", ""}, top_list},
        {{"--_autocomplete", "ru"}, top_list},          // the shell filters, not the program
        {{"--help", "--_autocomplete", "x"}, top_list}, // not the help text
        {{"run", "--_autocomplete", "x"}, ""},          // the positional's file validators offer nothing
        {{"run", m_model, "--_autocomplete", "x"}, run_list},
        {{"run", m_model, "-m", "--_autocomplete"}, "streaming\nhw_only"}, // swallowed as the mode's value
        {{"run", m_model, "-c", "99", "--_autocomplete", ""}, run_list},   // the range check never runs
        {{"run", m_model, "collect-runtime-data", "--_autocomplete", ""}, "--help\n--out"}, // required --out missing
        {{"run", "--_autocomplete", "", m_model, "measure-stats"}, "--help"}, // answered by the deepest command
        {{"scan", "--_autocomplete", ""}, "--help\n--must"},                  // required option missing
        {{"control", "--_autocomplete", ""}, "--help\nidentify"},             // required subcommand missing
        {{"hidden-cmd", "--_autocomplete", ""}, "--help"},
        {{"early", "--_autocomplete", ""}, "--help\n--level"}, // answered inside the subcommand's own processing
    };
    for (const auto &c : cases) {
        Tree tree;
        auto outcome = parse_args(tree.top, c.args);
        std::string joined;
        for (const auto &a : c.args) {
            joined += a + " ";
        }
        EXPECT_EQ(0, outcome.exit_code) << joined << ": " << outcome.message;
        EXPECT_EQ(c.expected, outcome.out) << joined;
        EXPECT_EQ(c.expected, outcome.message) << joined;
        EXPECT_FALSE(tree.m_executed) << joined;
    }
}

TEST(CompletionTree, OptionIsHiddenSingleAndNeedsItsValue)
{
    Tree tree;
    auto &top = tree.top;
    const auto &m_model = tree.m_model;
    // Not in the help text, not duplicated by a second registration.
    EXPECT_EQ(std::string::npos, top.help().find("_autocomplete"));
    add_completion_support(top);
    int count = 0;
    for (const auto *opt : top.get_options()) {
        count += (opt->get_lnames() == std::vector<std::string>{"_autocomplete"}) ? 1 : 0;
    }
    EXPECT_EQ(1, count);

    auto missing = parse_args(top, {"run", m_model, "--_autocomplete"});
    EXPECT_NE(0, missing.exit_code);
    EXPECT_EQ("", missing.out);
}

TEST(CompletionTree, OrdinaryCommandLinesAreUntouched)
{
    Tree tree;
    auto outcome = parse_args(tree.top, {"run", tree.m_model, "-m", "hw_only", "-c", "3"});
    EXPECT_EQ(0, outcome.exit_code) << outcome.message;
    EXPECT_TRUE(tree.m_executed);
    EXPECT_EQ(Mode::HW_ONLY, tree.m_mode);
    EXPECT_EQ(0u, tree.top.get_subcommand("run")->get_option("--_autocomplete")->count());

    // The checks still refuse bad command lines with their usual codes.
    Tree range;
    EXPECT_EQ(static_cast<int>(CLI::ExitCodes::ValidationError),
              parse_args(range.top, {"run", range.m_model, "-c", "99"}).exit_code);
    Tree required;
    EXPECT_EQ(static_cast<int>(CLI::ExitCodes::RequiredError), parse_args(required.top, {"scan"}).exit_code);
    Tree fresh;
    auto help = parse_args(fresh.top, {"--help"});
    EXPECT_EQ(0, help.exit_code);
    EXPECT_NE(std::string::npos, help.out.find("run"));
}

TEST(AutocompleteMsg, JoinsCandidatesWithoutTrailingLineEnd)
{
    CLI::AutocompleteMsg message({"a", "b"});
    EXPECT_EQ("a\nb", std::string(message.what()));
    EXPECT_EQ("AutocompleteMsg", message.get_name());
    EXPECT_EQ(0, message.get_exit_code());
    EXPECT_EQ("", std::string(CLI::AutocompleteMsg({}).what()));
}

TEST(CompletionCandidatesOfApp, ShortNameWhenNoLongOneAndFilledPositionalsSkipped)
{
    CLI::App app{"a"};
    std::string first;
    std::string second;
    int n = 0;
    app.add_option("first", first);
    app.add_option("-n", n);
    app.add_option("second", second)->check(EnumTransformer<Mode>({{"raw", Mode::RAW}}));
    app.add_subcommand("", "")->group("visible"); // unnamed: an option group, never a candidate
    first = "";
    EXPECT_TRUE(completion_candidates(app, "").empty()); // the first positional has no value yet

    std::vector<const char *> argv{"a", "value"};
    app.parse(2, argv.data());
    EXPECT_EQ(std::vector<std::string>{"raw"}, completion_candidates(app, ""));
    EXPECT_EQ(std::vector<std::string>{"raw"}, option_completion_candidates(*app.get_option("second"), ""));
    EXPECT_TRUE(option_completion_candidates(*app.get_option("-n"), "").empty());
}
