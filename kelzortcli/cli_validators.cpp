/*
 * Implements the validators and completion helpers declared in cli_extensions.hpp. Completion
 * candidates are stored by wrapping a validator's protected check function in a
 * CheckWithCandidates object that still runs the old check, so any copy of the validator carries
 * both. get_completion_candidates finds them again by asking the std::function for that target
 * type. The number, file and key-value validators return an empty string on success and an error
 * text otherwise, as CLI11 expects.
 */
#include "cli_extensions.hpp"

#include "cli_common.hpp"

#include "common/format_type_names.hpp"

#include <memory>

namespace {

// Access to the check function that CLI11 keeps protected, so the completion candidates can ride in it.
struct ValidatorAccess : CLI::Validator {
    // Taking &ValidatorAccess::func_ is allowed inside a derived class and yields a pointer to
    // CLI::Validator's member. That pointer then applies to any Validator object, not only to
    // ValidatorAccess ones.
    static std::function<std::string(std::string &)> &check_of(CLI::Validator &validator)
    {
        return validator.*(&ValidatorAccess::func_);
    }
    static const std::function<std::string(std::string &)> &check_of(const CLI::Validator &validator)
    {
        return validator.*(&ValidatorAccess::func_);
    }
};

struct CheckWithCandidates {
    std::function<std::string(std::string &)> check;
    CompletionFunction candidates;

    // An empty wrapped check counts as success, so candidates can be set on a validator that has
    // no check.
    std::string operator()(std::string &value) const { return check ? check(value) : std::string(); }
};

constexpr uint64_t MAX_INTEGER_VALUE = 2147483647;

// Accepts only decimal digits, with no sign or spaces; leading zeros pass ("007" gives 7). The
// bound is checked after each digit, so the running value never exceeds 10 * 2147483647 + 9 and
// cannot overflow; "2147483648" fails on its last digit.
bool is_non_negative_integer(const std::string &text, uint64_t &value)
{
    if (text.empty()) {
        return false;
    }
    value = 0;
    for (char c : text) {
        if ((c < '0') || (c > '9')) {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > MAX_INTEGER_VALUE) {
            return false;
        }
    }
    return true;
}

bool is_positive_integer(const std::string &text)
{
    uint64_t value = 0;
    return is_non_negative_integer(text, value) && (value > 0);
}

std::string existing_file(const std::string &path)
{
    // CLI::ExistingFile takes a mutable string, hence the copy; an empty result means the file
    // exists.
    std::string copy = path;
    return CLI::ExistingFile(copy);
}

const char *INPUT_FILES_DESCRIPTION =
    "\t\tInput file (.bin) path/paths. On single input network, give the full path of the data file.\n"
    "                    \t\tOn multiple inputs network, the format is input_name1=path1 input_name2=path2, where\n"
    "                    \t\tinput_name1 is the name of the input stream. If not given, random data will be used";

} // namespace

namespace CLI {

AutocompleteMsg::AutocompleteMsg(const std::vector<std::string> &candidates)
    : ParseError("AutocompleteMsg", detail::join(candidates, "\n"), ExitCodes::Success)
{}

} // namespace CLI

void set_completion_candidates(CLI::Validator &validator, CompletionFunction candidates)
{
    auto &check = ValidatorAccess::check_of(validator);
    // Reusing an existing wrapper keeps a second call from nesting one wrapper inside another.
    if (auto *existing = check.target<CheckWithCandidates>()) {
        existing->candidates = std::move(candidates);
        return;
    }
    check = CheckWithCandidates{check, std::move(candidates)};
}

std::vector<std::string> get_completion_candidates(const CLI::Validator &validator, const std::string &word)
{
    const auto *check = ValidatorAccess::check_of(validator).target<CheckWithCandidates>();
    // A check replaced after the candidates were set no longer holds the wrapper, so it gives no
    // candidates.
    if ((nullptr == check) || !check->candidates) {
        return {};
    }
    return check->candidates(word);
}

FileSuffixValidator::FileSuffixValidator(const std::string &suffix)
    : CLI::Validator(
          [suffix](std::string &value) -> std::string {
              if (ends_with(value, suffix)) {
                  return {};
              }
              return "File '" + value + "' does not end with suffix '" + suffix + "'.\n";
          },
          "", "FILE_SUFFIX")
{}

UintOrKeywordValidator::UintOrKeywordValidator(const std::string &keyword)
    : CLI::Validator(
          [keyword](std::string &value) -> std::string {
              uint64_t number = 0;
              if ((value == keyword) || is_non_negative_integer(value, number)) {
                  return {};
              }
              return "should be a positive integer or '" + keyword + "'.";
          },
          "", "UINT_OR_KEYWORD")
{}

InputNameToFilePair::InputNameToFilePair() : CLI::Validator(INPUT_FILES_DESCRIPTION)
{
    struct State {
        bool first_value_pending = true;
        bool single_path_given = false;
    };
    // The state lives behind a shared_ptr captured by the check, so every copy CLI11 makes sees
    // the same flags; nothing resets them.
    auto state = std::make_shared<State>();
    func_ = [state](std::string &value) -> std::string {
        const bool is_first = state->first_value_pending;
        state->first_value_pending = false;
        if (state->single_path_given) {
            return "Parse failed at (" + value + ")";
        }
        // "name=path" needs at least one character after the first '='; then only the path part is
        // checked. "name=" falls through and is treated as a plain value. Example: "a=x.bin
        // b=y.bin" passes both values, "x.bin y.bin" fails the second with "Parse failed", and
        // "a=x.bin y.bin" fails y.bin as a bad pair.
        const auto equals = value.find('=');
        if ((std::string::npos != equals) && (equals + 1 < value.size())) {
            return existing_file(value.substr(equals + 1));
        }
        if (is_first) {
            state->single_path_given = true;
            return existing_file(value);
        }
        return "Failed parsing key-value pair: (" + value + ")";
    };
}

NetworkNameToBatchPair::NetworkNameToBatchPair()
{
    func_ = [](std::string &value) -> std::string {
        const auto equals = value.find('=');
        // Splits at the first '=': "net=8" passes, while "net=0", "net=" and "net=a=4" fail; the
        // name may be empty.
        if ((std::string::npos == equals) || (equals + 1 == value.size())) {
            return "Failed parsing key-value pair: (" + value + ")";
        }
        const auto network_name = value.substr(0, equals);
        const auto batch = value.substr(equals + 1);
        if (is_positive_integer(batch)) {
            return {};
        }
        return "Failed parsing batch size (" + batch + ") for network (" + network_name +
               "). batch should be a positive number.";
    };
}

EnumTransformer<kelzo_format_type_t> format_type_transformer()
{
    std::vector<EnumTransformerEntry<kelzo_format_type_t>> entries;
    for (const auto type :
         {KELZO_FORMAT_TYPE_AUTO, KELZO_FORMAT_TYPE_UINT8, KELZO_FORMAT_TYPE_UINT16, KELZO_FORMAT_TYPE_FLOAT32}) {
        entries.emplace_back(kelzort::format_type_name_or_null(type), type);
    }
    return EnumTransformer<kelzo_format_type_t>(entries);
}
