// The program's additions to CLI11: its own validators, the enum transformer, option deprecations,
// the completion-candidate function of validators and shell completion for the whole command tree.
//
// Completion, how to wire it: build the whole command tree, then call add_completion_support(top) once,
// before parsing. It adds the hidden option "--_autocomplete" (one value: the word being completed) to
// every application, option groups included, placed right after the help flag. A completion request is
// answered inside the parse, before any option callback, validator, help flag or requirement check, by
// throwing CLI::AutocompleteMsg (a CLI::ParseError with exit code 0 whose message is the candidates, one
// per line). Catch CLI::ParseError as usual and hand it to exit_with_completion(app, e, out, err) in place
// of app.exit(e, out, err): it writes the candidates to `out` and returns 0 for a completion and behaves
// like CLI::App::exit for every other error.
#ifndef KELZORTCLI_CLI_EXTENSIONS_HPP
#define KELZORTCLI_CLI_EXTENSIONS_HPP

#include "kelzort/format_types.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace CLI {

// A completion request was answered; the message holds the candidates joined by line ends.
class AutocompleteMsg : public ParseError {
public:
    explicit AutocompleteMsg(const std::vector<std::string> &candidates);
};

} // namespace CLI

// Candidate values for the word typed so far.
using CompletionFunction = std::function<std::vector<std::string>(const std::string &word)>;

// Every validator has a completion-candidate function, empty by default. It travels inside the
// validator's check function, so it survives CLI11's copies of the validator.
void set_completion_candidates(CLI::Validator &validator, CompletionFunction candidates);
std::vector<std::string> get_completion_candidates(const CLI::Validator &validator, const std::string &word);

class FileSuffixValidator : public CLI::Validator {
public:
    explicit FileSuffixValidator(const std::string &suffix);
};

// A non-negative integer up to 2147483647, or the keyword itself.
class UintOrKeywordValidator : public CLI::Validator {
public:
    explicit UintOrKeywordValidator(const std::string &keyword);
};

// Either one plain path (a single-input network) or any number of input_name=path pairs. Each object
// keeps its own state across the values of one command line; copies share it.
class InputNameToFilePair : public CLI::Validator {
public:
    InputNameToFilePair();
};

// network_name=batch with a positive batch.
class NetworkNameToBatchPair : public CLI::Validator {
public:
    NetworkNameToBatchPair();
};

template <typename EnumType>
struct EnumTransformerEntry {
    static_assert(std::is_enum<EnumType>::value, "EnumTransformerEntry is for enumerations");
    EnumTransformerEntry(std::string name, EnumType value, bool hidden = false)
        : name(std::move(name)), value(value), hidden(hidden)
    {}

    std::string name;
    EnumType value;
    // Accepted, but neither shown in the help text nor offered for completion.
    bool hidden;
};

// Maps names to enumeration values; attach with option->transform(EnumTransformer<E>({...})).
template <typename EnumType>
class EnumTransformer : public CLI::CheckedTransformer {
public:
    explicit EnumTransformer(const std::vector<EnumTransformerEntry<EnumType>> &entries)
        : CLI::CheckedTransformer(make_mapping(entries))
    {
        const auto names = visible_names(entries);
        description("{" + CLI::detail::join(names, ",") + "}");
        set_completion_candidates(*this, [names](const std::string &) { return names; });
    }

private:
    static std::vector<std::pair<std::string, EnumType>> make_mapping(
        const std::vector<EnumTransformerEntry<EnumType>> &entries)
    {
        std::vector<std::pair<std::string, EnumType>> mapping;
        mapping.reserve(entries.size());
        for (const auto &entry : entries) {
            mapping.emplace_back(entry.name, entry.value);
        }
        return mapping;
    }

    static std::vector<std::string> visible_names(const std::vector<EnumTransformerEntry<EnumType>> &entries)
    {
        std::vector<std::string> names;
        for (const auto &entry : entries) {
            if (!entry.hidden) {
                names.push_back(entry.name);
            }
        }
        return names;
    }
};

// The format-type names ("auto", "uint8", "uint16", "float32") as an option's transformer.
EnumTransformer<kelzo_format_type_t> format_type_transformer();

class DeprecationAction {
public:
    virtual ~DeprecationAction() = default;
    // Marks the deprecation on its option and returns the deprecation message.
    virtual std::string deprecate(bool note_in_help) = 0;
};

// Giving the option prints the deprecation message once, while parsing; the option still works.
class OptionDeprecation : public DeprecationAction {
public:
    explicit OptionDeprecation(CLI::Option *option, const std::string &replacement = "");
    std::string deprecate(bool note_in_help) override;

private:
    CLI::Option *m_option; // owned by its application
    std::string m_replacement;
};

// Giving the option exactly the old value prints the deprecation message while parsing; the value still works.
class ValueDeprecation : public DeprecationAction {
public:
    ValueDeprecation(CLI::Option *option, const std::string &old_value, const std::string &new_value);
    std::string deprecate(bool note_in_help) override;

private:
    CLI::Option *m_option; // owned by its application
    std::string m_old_value;
    std::string m_new_value;
};

void apply_deprecations(CLI::App &app, const std::vector<std::shared_ptr<DeprecationAction>> &actions, bool set_footer);
// Appends "Note: " and the message on a line of its own; returns the new description.
std::string append_deprecation_note(CLI::Option *option, const std::string &message);

// --- completion ---

// Adds the completion option to every application of the tree under top (and top itself).
void add_completion_support(CLI::App &top);
// Adds (or replaces) the completion option of one application.
void set_completion_option(CLI::App &app, const std::string &name, const std::string &description);
// Throws CLI::AutocompleteMsg when completion was requested on app, one of its parsed subcommands, or
// swallowed as the value of one of their options.
void process_completion(CLI::App &app, bool inherited);
std::vector<std::string> completion_candidates(CLI::App &app, const std::string &word);
std::vector<std::string> option_completion_candidates(const CLI::Option &option, const std::string &word);
// CLI::App::exit that also answers completion requests.
int exit_with_completion(const CLI::App &app, const CLI::Error &error, std::ostream &out, std::ostream &err);

#endif
