/*
 * Checks the command-line validators, transformers and deprecation helpers by parsing a small
 * CLI::App through parse_args for each value. An accepted value must give exit code 0, and a
 * refused value must give CLI11's ValidationError code plus a message that contains the expected
 * text. InputNameToFilePair is also tested for the state it keeps between values, which copies
 * share but separate objects do not. EnumTransformer, completion candidates attached to
 * validators, and the help notes, footer and stdout messages of apply_deprecations make up the
 * rest.
 */
#include "cli_common.hpp"
#include "cli_extensions.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using test_support::CoutCapture;
using test_support::parse_args;

namespace {

// The CLI11 enum is cast once, so it can be compared with the int exit code from parse_args.
const int VALIDATION_ERROR = static_cast<int>(CLI::ExitCodes::ValidationError);

struct Case {
    std::string value;
    bool accepted;
    std::string message; // expected failure text, when refused
};

// A fresh app and option are built for each case, so a value parsed in one case never affects the
// next.
void expect_cases(CLI::Validator validator, const std::vector<Case> &cases)
{
    for (const auto &c : cases) {
        CLI::App app;
        std::string value;
        app.add_option("--value", value)->check(validator);
        auto outcome = parse_args(app, {"--value", c.value});
        if (c.accepted) {
            EXPECT_EQ(0, outcome.exit_code) << "value '" << c.value << "': " << outcome.message;
        } else {
            EXPECT_EQ(VALIDATION_ERROR, outcome.exit_code) << "value '" << c.value << "'";
            // A substring match is used, so a case may give only the part of the refusal that
            // matters.
            EXPECT_NE(std::string::npos, outcome.message.find(c.message))
                << "value '" << c.value << "': " << outcome.message;
        }
    }
}

} // namespace

// The comparison is case-sensitive, and an empty suffix matches any text.
TEST(EndsWith, ByteForByte)
{
    EXPECT_TRUE(ends_with("a.dot", ".dot"));
    EXPECT_TRUE(ends_with(".dot", ".dot"));
    EXPECT_TRUE(ends_with("anything", ""));
    EXPECT_FALSE(ends_with("a.DOT", ".dot"));
    EXPECT_FALSE(ends_with("dot", ".dot"));
}

// The description is empty, so the help text shows nothing for this check.
TEST(FileSuffixValidator, AcceptsOnlyTheExactSuffix)
{
    FileSuffixValidator validator(".dot");
    EXPECT_EQ("FILE_SUFFIX", validator.get_name());
    EXPECT_EQ("", validator.get_description());
    expect_cases(validator, {
                                {"graph.dot", true, ""},
                                {".dot", true, ""},
                                {"graph.DOT", false, "File 'graph.DOT' does not end with suffix '.dot'.\n"},
                                {"graph.dot.txt", false, "does not end with suffix '.dot'."},
                            });
}

// The upper bound is 2147483647, so 2147483648 and anything longer are refused. The keyword
// matches only in its exact case, and a sign, trailing characters or an empty value are all
// refused.
TEST(UintOrKeywordValidator, KeywordOrNonNegativeIntegerUpToIntMax)
{
    UintOrKeywordValidator validator("last");
    EXPECT_EQ("UINT_OR_KEYWORD", validator.get_name());
    const std::string refusal = "should be a positive integer or 'last'.";
    expect_cases(validator, {
                                {"last", true, ""},
                                {"0", true, ""},
                                {"2", true, ""},
                                {"2147483647", true, ""},
                                {"2147483648", false, refusal},
                                {"99999999999999999999999", false, refusal},
                                {"LAST", false, refusal},
                                {"-1", false, refusal},
                                {"2x", false, refusal},
                                {"", false, refusal},
                            });
}

// The value is split at the first '=': the name may be empty, and everything after that '=' must
// be a positive number no larger than an int. So "a=b=4" gives network "a" with batch "b=4". A
// value with no '=', or nothing after it, fails as a key-value pair.
TEST(NetworkNameToBatchPair, NameEqualsPositiveBatch)
{
    const std::string key_value = "Failed parsing key-value pair: (";
    expect_cases(
        NetworkNameToBatchPair(),
        {
            {"net=4", true, ""},
            {"=4", true, ""},
            {"a=b=4", false, "Failed parsing batch size (b=4) for network (a). batch should be a positive number."},
            {"net=0", false, "Failed parsing batch size (0) for network (net). batch should be a positive number."},
            {"net=4x", false, "Failed parsing batch size (4x) for network (net). batch should be a positive number."},
            {"net=2147483648", false, "Failed parsing batch size (2147483648)"},
            {"net=", false, key_value + "net=)"},
            {"net", false, key_value + "net)"},
        });
}

// One plain path is accepted alone, or else every value must be a name=path pair. A second plain
// path gives "Parse failed at", and a plain path after pairs gives the key-value refusal.
TEST(InputNameToFilePair, SinglePathOrPairsOfExistingFiles)
{
    const test_support::TempFolder folder;
    const auto path = folder.file("input.bin", "x");
    struct Sequence {
        std::vector<std::string> values;
        bool accepted;
        std::string message;
    };
    const std::vector<Sequence> sequences = {
        {{path}, true, ""},
        {{"in=" + path}, true, ""},
        {{"a=" + path, "b=" + path}, true, ""},
        {{"=" + path}, true, ""},                                   // empty name, the path after the "="
        {{"x=y=" + path}, false, "File does not exist: y=" + path}, // path after the first "="
        {{path, path}, false, "Parse failed at (" + path + ")"},
        {{"a=" + path, path}, false, "Failed parsing key-value pair: (" + path + ")"},
        {{"missing.bin"}, false, "File does not exist: missing.bin"},
        {{"in="}, false, "File does not exist: in="}, // a lone trailing "=" is a plain path
        {{"in=" + folder.path()}, false, "File is actually a directory"},
    };
    // Each sequence gets a fresh app and validator, because InputNameToFilePair remembers the
    // values it has already checked.
    for (const auto &seq : sequences) {
        CLI::App app;
        std::vector<std::string> values;
        app.add_option("--input-files", values)->check(InputNameToFilePair());
        std::vector<std::string> args{"--input-files"};
        args.insert(args.end(), seq.values.begin(), seq.values.end());
        auto outcome = parse_args(app, args);
        if (seq.accepted) {
            EXPECT_EQ(0, outcome.exit_code) << outcome.message;
        } else {
            EXPECT_EQ(VALIDATION_ERROR, outcome.exit_code) << seq.values.front();
            EXPECT_NE(std::string::npos, outcome.message.find(seq.message)) << outcome.message;
        }
    }
}

// Two separately built validators each accept one plain path. A single object attached to two
// options refuses the second path, because the copies made by check share one state.
TEST(InputNameToFilePair, EachObjectKeepsItsOwnStateAndCopiesShareIt)
{
    const test_support::TempFolder folder;
    const auto path = folder.file("input.bin", "x");
    CLI::App app;
    std::vector<std::string> run_files;
    std::vector<std::string> bench_files;
    app.add_option("--run", run_files)->check(InputNameToFilePair());
    app.add_option("--bench", bench_files)->check(InputNameToFilePair());
    // One plain path for each option: the second validator has not seen a value yet.
    EXPECT_EQ(0, parse_args(app, {"--run", path, "--bench", path}).exit_code);

    InputNameToFilePair shared;
    CLI::App app2;
    std::vector<std::string> first;
    std::vector<std::string> second;
    app2.add_option("--first", first)->check(shared);
    app2.add_option("--second", second)->check(shared);
    auto outcome = parse_args(app2, {"--first", path, "--second", path});
    EXPECT_EQ(VALIDATION_ERROR, outcome.exit_code);
    EXPECT_NE(std::string::npos, outcome.message.find("Parse failed at ("));
}

TEST(InputNameToFilePair, DescriptionIsTheHelpText)
{
    const std::string description = InputNameToFilePair().get_description();
    // The exact length and the tab-indented lines check the help text character for character.
    EXPECT_EQ(306u, description.size());
    EXPECT_EQ(0u, description.find("\t\tInput file (.bin) path/paths."));
    EXPECT_NE(std::string::npos, description.find("\n                    \t\tOn multiple inputs network"));
}

namespace {

// LEGACY is 7, so "5" matches no value and is refused, while "1" is accepted as the text of
// HW_ONLY.
enum class Mode : int32_t { STREAMING = 0, HW_ONLY = 1, LEGACY = 7 };

EnumTransformer<Mode> mode_transformer()
{
    // The true in the third field hides "legacy" from the help text and from completion, but the
    // name still parses.
    return EnumTransformer<Mode>(
        {{"streaming", Mode::STREAMING}, {"hw_only", Mode::HW_ONLY}, {"legacy", Mode::LEGACY, true}});
}

} // namespace

TEST(EnumTransformer, MapsNamesHidesHiddenRowsFromHelpAndCompletion)
{
    struct EnumCase {
        std::string text;
        bool accepted;
        Mode value;
    };
    for (const auto &c : std::vector<EnumCase>{{"streaming", true, Mode::STREAMING},
                                               {"hw_only", true, Mode::HW_ONLY},
                                               {"legacy", true, Mode::LEGACY},
                                               {"1", true, Mode::HW_ONLY}, // the text of a value
                                               {"Streaming", false, Mode::STREAMING},
                                               {"5", false, Mode::STREAMING}}) {
        CLI::App app;
        Mode mode = Mode::STREAMING;
        app.add_option("-m,--mode", mode)->transform(mode_transformer());
        auto outcome = parse_args(app, {"-m", c.text});
        if (c.accepted) {
            EXPECT_EQ(0, outcome.exit_code) << c.text << ": " << outcome.message;
            EXPECT_EQ(c.value, mode) << c.text;
        } else {
            EXPECT_EQ(VALIDATION_ERROR, outcome.exit_code) << c.text;
            // CLI11's own refusal lists the whole mapping, hidden names included.
            EXPECT_NE(std::string::npos, outcome.message.find("legacy")) << outcome.message;
        }
    }

    // The description and candidates ignore the word given and leave out the hidden row. Filtering
    // is left to the shell.
    CLI::CheckedTransformer transformer = mode_transformer();
    EXPECT_EQ("{streaming,hw_only}", transformer.get_description());
    EXPECT_EQ((std::vector<std::string>{"streaming", "hw_only"}), get_completion_candidates(transformer, "anything"));

    CLI::App app;
    Mode mode = Mode::STREAMING;
    app.add_option("-m,--mode", mode)->transform(mode_transformer());
    const auto help = app.help();
    EXPECT_NE(std::string::npos, help.find("{streaming,hw_only}"));
    EXPECT_EQ(std::string::npos, help.find("legacy"));
}

TEST(CompletionCandidates, EmptyByDefaultAndKeptThroughCopies)
{
    // A CLI11 validator with no candidates set offers none.
    EXPECT_TRUE(get_completion_candidates(CLI::ExistingFile, "x").empty());
    CLI::Validator validator([](std::string &v) { return v == "bad" ? std::string("no") : std::string(); }, "");
    // The candidate function stored here survives copying the validator, and it does not replace
    // the check, which still returns "no" for "bad".
    set_completion_candidates(validator, [](const std::string &word) { return std::vector<std::string>{word + "1"}; });
    CLI::Validator copy = validator;
    EXPECT_EQ(std::vector<std::string>{"a1"}, get_completion_candidates(copy, "a"));
    std::string good = "good";
    std::string bad = "bad";
    EXPECT_EQ("", copy(good)); // the check itself still runs
    EXPECT_EQ("no", copy(bad));
}

TEST(Deprecation, NoteInHelpMessageWhenGivenAndOptionStillWorks)
{
    CLI::App app;
    int old_value = 0;
    int other = 0;
    bool flag = false;
    auto *old_option = app.add_option("-o,--old-opt", old_value, "Old option");
    auto *short_only = app.add_flag("-f", flag);
    auto *untouched = app.add_option("--other", other, "Line\n");
    // Passing false puts the note into each option's description and leaves the footer empty.
    // Passing true instead (next test) leaves descriptions as they were and lists the notes in the
    // footer.
    apply_deprecations(app,
                       {std::make_shared<OptionDeprecation>(old_option),
                        std::make_shared<OptionDeprecation>(short_only),
                        std::make_shared<OptionDeprecation>(untouched)},
                       false);

    // The note names the long option when there is one and the short one otherwise, and it adds a
    // line break only when the description does not already end with one.
    EXPECT_EQ("Old option\nNote: '--old-opt' is deprecated\n", old_option->get_description());
    EXPECT_EQ("Note: '-f' is deprecated\n", short_only->get_description());
    EXPECT_EQ("Line\nNote: '--other' is deprecated\n", untouched->get_description());
    EXPECT_EQ("", app.get_footer());

    {
        CoutCapture capture;
        auto outcome = parse_args(app, {"--old-opt", "5"});
        EXPECT_EQ(0, outcome.exit_code) << outcome.message;
        EXPECT_EQ(5, old_value);
        // The message is printed on stdout during the parse, only when the option is actually
        // given.
        EXPECT_EQ("'--old-opt' is deprecated\n", capture.text());
    }
    {
        CLI::App quiet;
        int value = 0;
        auto *opt = quiet.add_option("--q", value);
        apply_deprecations(quiet, {std::make_shared<OptionDeprecation>(opt)}, false);
        CoutCapture capture;
        EXPECT_EQ(0, parse_args(quiet, {}).exit_code);
        EXPECT_EQ("", capture.text()); // not given, nothing printed
    }
}

TEST(Deprecation, MultipleValuesPrintOnceAndFooterListsSortedMessages)
{
    CLI::App app;
    std::vector<int> values;
    int b = 0;
    auto *many = app.add_option("--many", values);
    auto *bee = app.add_option("--bee", b, "B");
    // deprecate returns the message with the replacement name, and with false it leaves the
    // description unchanged.
    auto message = OptionDeprecation(many, "--new").deprecate(false);
    EXPECT_EQ("'--many' is deprecated, please use --new' instead.\n", message);
    EXPECT_EQ("", many->get_description()); // note not in help, validator described instead
    // Duplicate messages appear once in the footer.
    apply_deprecations(app, {std::make_shared<OptionDeprecation>(bee), std::make_shared<OptionDeprecation>(bee)}, true);
    EXPECT_EQ("B", bee->get_description());
    EXPECT_EQ("Deprecated flags/options:\n * '--bee' is deprecated\n", app.get_footer());
    EXPECT_NE(std::string::npos, app.help().find("DEPRECATED"));

    CoutCapture capture;
    // Three values for one option still print the message only once.
    EXPECT_EQ(0, parse_args(app, {"--many", "1", "2", "3"}).exit_code);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), values);
    EXPECT_EQ(message, capture.text());
}
