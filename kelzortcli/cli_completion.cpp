#include "cli_extensions.hpp"

#include <algorithm>

namespace {

const std::string COMPLETION_OPTION_NAME = "--_autocomplete";
const std::string COMPLETION_OPTION_DESCRIPTION = "Autocomplete";
// The completion option is forced to run its callback even when not given, which is how the request is
// answered at the right point of the parse; CLI11 then hands it this default, which means "no request".
const std::string NOT_REQUESTED = "\x1f"
                                  "no-completion-request"
                                  "\x1f";

// Reaches the parts of an application that CLI11 keeps protected.
struct AppAccess : CLI::App {
    static std::vector<CLI::Option_p> &options_of(CLI::App &app) { return app.*(&AppAccess::options_); }
};

struct OptionAccess : CLI::Option {
    static const std::vector<CLI::Validator> &validators_of(const CLI::Option &option)
    {
        return option.*(&OptionAccess::validators_);
    }
};

bool is_completion_option(const CLI::Option &option)
{
    return option.get_force_callback() && (NOT_REQUESTED == option.get_default_str());
}

CLI::Option *own_completion_option(CLI::App &app)
{
    for (auto &option : AppAccess::options_of(app)) {
        if (is_completion_option(*option)) {
            return option.get();
        }
    }
    return nullptr;
}

std::vector<CLI::App *> option_groups_of(CLI::App &app)
{
    return app.get_subcommands([](CLI::App *sub) { return sub->get_name().empty(); });
}

bool has_names(const CLI::Option &option) { return !option.get_lnames().empty() || !option.get_snames().empty(); }

std::string usual_name(const CLI::Option &option)
{
    if (!option.get_lnames().empty()) {
        return "--" + option.get_lnames().front();
    }
    return "-" + option.get_snames().front();
}

bool is_hidden(const CLI::Option &option) { return option.get_group().empty(); }

// An option group inherits copies of its parent's help flags; they are never reached, so they are no candidates.
bool is_inherited_help(CLI::App &group, const CLI::Option *option)
{
    return (option == group.get_help_ptr()) || (option == group.get_help_all_ptr());
}

// Every option of the application followed by those of its option groups, in declaration order.
void collect_options(CLI::App &app, std::vector<CLI::Option *> &options, bool skip_inherited_help)
{
    for (auto &option : AppAccess::options_of(app)) {
        if (skip_inherited_help && is_inherited_help(app, option.get())) {
            continue;
        }
        options.push_back(option.get());
    }
    for (auto *group : option_groups_of(app)) {
        collect_options(*group, options, true);
    }
}

std::string completion_word(CLI::App &app)
{
    const auto *option = own_completion_option(app);
    if ((nullptr == option) || (option->count() == 0)) {
        return {};
    }
    return option->results().front();
}

// The application the whole command line was parsed by.
CLI::App &root_of(CLI::App &app)
{
    CLI::App *root = &app;
    while (nullptr != root->get_parent()) {
        root = root->get_parent();
    }
    return *root;
}

} // namespace

void set_completion_option(CLI::App &app, const std::string &name, const std::string &description)
{
    if (auto *existing = own_completion_option(app)) {
        app.remove_option(existing);
    }
    CLI::App *app_ptr = &app;
    auto *option = app.add_option(
        name,
        [app_ptr](const CLI::results_t &results) {
            if ((1 == results.size()) && (NOT_REQUESTED == results.front())) {
                // Drop the forced default, so the option reads as not given from here on.
                if (auto *self = own_completion_option(*app_ptr)) {
                    self->clear();
                }
            }
            // The first completion option to be processed answers for the whole command line: option groups and
            // subcommands that process themselves run their checks before their parent's processing.
            process_completion(root_of(*app_ptr), false);
            return true;
        },
        description);
    option->expected(1)->configurable(false)->group("")->default_str(NOT_REQUESTED)->force_callback();

    // Right after the help flag: its callback must come before those of every other option.
    auto &options = AppAccess::options_of(app);
    const auto help = std::find_if(options.begin(), options.end(),
                                   [&app](const CLI::Option_p &opt) { return opt.get() == app.get_help_ptr(); });
    const auto target = (options.end() == help) ? options.begin() : std::next(help);
    std::rotate(target, std::prev(options.end()), options.end());
}

void add_completion_support(CLI::App &top)
{
    set_completion_option(top, COMPLETION_OPTION_NAME, COMPLETION_OPTION_DESCRIPTION);
    for (auto *sub : top.get_subcommands([](CLI::App *) { return true; })) {
        add_completion_support(*sub);
    }
}

void process_completion(CLI::App &app, bool inherited)
{
    const auto *own = own_completion_option(app);
    const bool requested = ((nullptr != own) && (own->count() > 0)) || inherited;

    const auto parsed = app.get_subcommands();
    if (!parsed.empty()) {
        for (auto *sub : parsed) {
            process_completion(*sub, requested);
        }
    } else if (requested) {
        throw CLI::AutocompleteMsg(completion_candidates(app, completion_word(app)));
    }

    // An option that takes a value swallowed the request: offer what that option accepts.
    std::vector<CLI::Option *> options;
    collect_options(app, options, false);
    for (const auto *option : options) {
        if (has_names(*option) && (1 == option->count()) && (COMPLETION_OPTION_NAME == option->results().front())) {
            throw CLI::AutocompleteMsg(option_completion_candidates(*option, ""));
        }
    }
}

std::vector<std::string> completion_candidates(CLI::App &app, const std::string &word)
{
    std::vector<CLI::Option *> options;
    collect_options(app, options, false);

    std::vector<std::string> candidates;
    for (const auto *option : options) {
        if (is_hidden(*option)) {
            continue;
        }
        if (has_names(*option)) {
            candidates.push_back(usual_name(*option));
        } else if (0 == option->count()) {
            // The next word fills this positional.
            return option_completion_candidates(*option, word);
        }
    }
    for (const auto *sub : app.get_subcommands([](CLI::App *s) { return !s->get_name().empty(); })) {
        if (!sub->get_group().empty()) {
            candidates.push_back(sub->get_name());
        }
    }
    return candidates;
}

std::vector<std::string> option_completion_candidates(const CLI::Option &option, const std::string &word)
{
    for (const auto &validator : OptionAccess::validators_of(option)) {
        if (!validator.get_active()) {
            continue;
        }
        auto candidates = get_completion_candidates(validator, word);
        if (!candidates.empty()) {
            return candidates;
        }
    }
    return {};
}

int exit_with_completion(const CLI::App &app, const CLI::Error &error, std::ostream &out, std::ostream &err)
{
    if (nullptr != dynamic_cast<const CLI::AutocompleteMsg *>(&error)) {
        out << error.what() << std::flush;
        return error.get_exit_code();
    }
    return app.exit(error, out, err);
}
