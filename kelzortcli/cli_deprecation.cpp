/*
 * Turns deprecation actions into CLI11 hooks that print a message while parsing. OptionDeprecation
 * adds a check validator that fires on the option's first value, and ValueDeprecation adds a
 * transform that compares the value with the old one. apply_deprecations runs each action once and
 * collects the returned messages in a sorted set, so duplicates collapse. It then puts the
 * messages either into each option's description or into one application footer. Call it after the
 * options exist and before parsing.
 */
#include "cli_extensions.hpp"

#include <iostream>
#include <set>

namespace {

// The option's name as CLI11 shows a single name: first long name, else first short name.
std::string single_name(const CLI::Option &option)
{
    // Example: an option declared as "-b,--batch" gives "--batch", and one with only "-b" gives
    // "-b"; an option with neither falls back to get_name(true).
    if (!option.get_lnames().empty()) {
        return "--" + option.get_lnames().front();
    }
    if (!option.get_snames().empty()) {
        return "-" + option.get_snames().front();
    }
    return option.get_name(true);
}

} // namespace

OptionDeprecation::OptionDeprecation(CLI::Option *option, const std::string &replacement)
    : m_option(option), m_replacement(replacement)
{}

std::string OptionDeprecation::deprecate(bool note_in_help)
{
    // A null option yields an empty message, which apply_deprecations still inserts into its set.
    if (nullptr == m_option) {
        return {};
    }
    std::string message = "'" + single_name(*m_option) + "' is deprecated";
    if (!m_replacement.empty()) {
        message += ", please use " + m_replacement + "' instead.";
    }
    message += "\n";

    // Returning an empty string tells CLI11 the value passed, so the option keeps working. The
    // validator's "DEPRECATED" description is used only when the note is not already in the help
    // text.
    CLI::Validator note(
        [message](std::string &) {
            std::cout << message;
            return std::string();
        },
        note_in_help ? "" : "DEPRECATED");
    // Only the first value, so the message is written once however many values follow.
    note.application_index(0);

    if (note_in_help) {
        m_option->description(append_deprecation_note(m_option, message));
    }
    m_option->check(note);
    return message;
}

ValueDeprecation::ValueDeprecation(CLI::Option *option, const std::string &old_value, const std::string &new_value)
    : m_option(option), m_old_value(old_value), m_new_value(new_value)
{}

std::string ValueDeprecation::deprecate(bool note_in_help)
{
    const std::string message = "'" + m_old_value + "' is deprecated, please use '" + m_new_value + "' instead.\n";
    if (note_in_help) {
        m_option->description(append_deprecation_note(m_option, message));
    }
    // A transform runs before the option's own mapping, so it sees the value as typed.
    auto *option = m_option;
    // Local copies are captured by value, so the lambda does not depend on this object after
    // deprecate returns.
    const auto old_value = m_old_value;
    m_option->transform(CLI::Validator(
        [option, old_value, message](std::string &value) {
            if ((1 == option->results().size()) && (old_value == value)) {
                std::cout << message;
            }
            return std::string();
        },
        ""));
    return message;
}

std::string append_deprecation_note(CLI::Option *option, const std::string &message)
{
    std::string description = option->get_description();
    if (!description.empty() && ('\n' != description.back())) {
        description += "\n";
    }
    description += "Note: " + message;
    return description;
}

void apply_deprecations(CLI::App &app, const std::vector<std::shared_ptr<DeprecationAction>> &actions, bool set_footer)
{
    std::set<std::string> messages;
    for (const auto &action : actions) {
        if (action) {
            messages.insert(action->deprecate(!set_footer));
        }
    }
    if (!set_footer) {
        return;
    }
    std::string footer = "Deprecated flags/options:\n";
    for (const auto &message : messages) {
        footer += " * " + message;
        // An empty message from a null option still gets its own line.
        if (message.empty() || ('\n' != message.back())) {
            footer += "\n";
        }
    }
    app.footer(footer);
}
