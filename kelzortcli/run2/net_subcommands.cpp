/*
 * Registers the repeatable `set-net`, `set-vstream` and `set-stream` sub-commands with CLI11, plus
 * the completion helpers that read names from a QIM file. Each sub-command object has an immediate
 * callback. When its occurrence has been parsed, the callback copies the object's record into the
 * parent's list, checks for leftover arguments, retires the object from its parent and adds a
 * fresh object of the same kind, so the same name can be matched again. Name options accept any
 * text; their validators only supply completion candidates, built from the model and group options
 * of the enclosing network.
 */
#include "run2/net_subcommands.hpp"

#include "cli_extensions.hpp"

#include "kelzort/qim.hpp"

#include <algorithm>

namespace {

const char *NETWORK_GROUP_PARAMETERS = "Network Group Parameters";
const char *RUN_PARAMETERS = "Run Parameters";
const char *INPUT_FILE_DESCRIPTION =
    "Input file path. If not given, random data will be used. File format should be raw binary data with size that "
    "is a factor of the input shape size";

// Returns the option's first value, or an empty string when the option is null or has no results
// yet.
std::string first_result(const CLI::Option *option)
{
    return ((nullptr == option) || option->results().empty()) ? std::string() : option->results().front();
}

// Accepts every value: names are checked against the model when the runner is built.
CLI::Validator name_validator(const std::string &description, CompletionFunction candidates)
{
    // CLI11 treats an empty string from a validator as success, so every value passes.
    CLI::Validator validator([](std::string &) { return std::string(); }, description, description);
    set_completion_candidates(validator, std::move(candidates));
    return validator;
}

// Any failure gives an empty list: the QIM cannot be opened, no group is named and the model does
// not hold exactly one group, or the info query fails. For example, a model with two groups and no
// `--name` gives nothing.
template <typename Infos>
std::vector<std::string> edge_names(const std::string &qim_path, const std::string &network_group_name, Infos infos)
{
    auto qim = kelzort::Qim::create(qim_path);
    if (!qim) {
        return {};
    }
    std::string group = network_group_name;
    if (group.empty()) {
        const auto groups = qim->get_network_groups_names();
        if (1 != groups.size()) {
            return {};
        }
        group = groups[0];
    }
    auto edges = infos(*qim, group);
    if (!edges) {
        return {};
    }
    std::vector<std::string> names;
    for (const auto &edge : *edges) {
        names.emplace_back(edge.name);
    }
    return names;
}

// Declared ahead because `commit_io_occurrence` and `add_io_app` call each other.
CLI::App *add_io_app(NetworkApp &net_app, IoApp::Kind kind, const std::string &description, const std::string &name,
                     CLI::Option *model_option, CLI::Option *group_option);

// The steps run in this order: the record is copied before the object is retired, and the
// replacement is added last, so the next occurrence on the command line matches a fresh object.
void commit_io_occurrence(NetworkApp &net_app, IoApp &io_app, CLI::Option *model_option, CLI::Option *group_option)
{
    // Only the record that matches the object's kind is appended; the other record inside the
    // object is ignored.
    if (IoApp::Kind::VSTREAM == io_app.kind) {
        net_app.params.vstream_params.push_back(io_app.vstream_params);
    } else {
        net_app.params.stream_params.push_back(io_app.stream_params);
    }
    net_app.check_leftover_arguments();
    net_app.retire_subcommand(&io_app);
    (void)add_io_app(net_app, io_app.kind, io_app.get_description(), io_app.get_name(), model_option, group_option);
}

CLI::App *add_io_app(NetworkApp &net_app, IoApp::Kind kind, const std::string &description, const std::string &name,
                     CLI::Option *model_option, CLI::Option *group_option)
{
    std::shared_ptr<IoApp> io_app;
    if (IoApp::Kind::VSTREAM == kind) {
        io_app = std::make_shared<VStreamApp>(description, name, model_option, group_option);
    } else {
        io_app = std::make_shared<StreamApp>(description, name, model_option, group_option);
    }
    // The callback holds a raw pointer, while ownership stays with the parent's list and later
    // with its retired list.
    auto *raw = io_app.get();
    // The callback runs as soon as this occurrence is parsed, before the parser moves on, so the
    // replacement is in place for a repeated name.
    io_app->immediate_callback();
    // Network options may follow a stream's options.
    io_app->fallthrough();
    // `net_app` is captured by reference, so the NetworkApp must outlive the parse.
    io_app->callback([&net_app, raw, model_option, group_option]() {
        commit_io_occurrence(net_app, *raw, model_option, group_option);
    });
    auto *added = net_app.add_subcommand(io_app);
    add_completion_support(*added);
    return added;
}

} // namespace

// The owning pointer is found before `remove_subcommand` drops it and is kept in `m_retired`. The
// object is also erased from the parsed list, so it no longer counts among this application's
// parsed sub-commands.
void RepeatableParentApp::retire_subcommand(CLI::App *subcommand)
{
    const auto found = std::find_if(subcommands_.begin(), subcommands_.end(),
                                    [subcommand](const CLI::App_p &sub) { return sub.get() == subcommand; });
    // A sub-command that is not a child of this application is not kept; removal is still
    // attempted.
    if (subcommands_.end() != found) {
        m_retired.push_back(*found);
    }
    (void)remove_subcommand(subcommand);
    parsed_subcommands_.erase(std::remove(parsed_subcommands_.begin(), parsed_subcommands_.end(), subcommand),
                              parsed_subcommands_.end());
}

NetworkApp::NetworkApp(const std::string &description, const std::string &name) : RepeatableParentApp(description, name)
{
    // The positional QIM path is required and must name an existing file.
    auto *qim_option = add_option("qim", params.qim_path, "QIM file path")->check(CLI::ExistingFile)->required();
    // `--name` is accepted only together with the QIM path, and its completion lists the groups of
    // whichever path was given.
    auto *group_option = add_option("--name", params.network_group_name, "Network group name")
                             ->needs(qim_option)
                             ->check(name_validator("NETWORK_GROUP", [qim_option](const std::string &) {
                                 return network_group_names(first_result(qim_option));
                             }));

    auto *group_params = add_option_group(NETWORK_GROUP_PARAMETERS, "");
    group_params->add_option("--batch-size", params.batch_size, "Batch size")->default_val(0);
    group_params->add_option("--scheduler-threshold", params.scheduler_threshold, "Scheduler threshold")
        ->default_val(0);
    group_params->add_option("--scheduler-timeout", params.scheduler_timeout, "Scheduler timeout in milliseconds")
        ->default_val(0);
    group_params->add_option("--scheduler-priority", params.scheduler_priority, "Scheduler priority")->default_val(16);

    auto *run_params = add_option_group(RUN_PARAMETERS, "");
    run_params->add_option("--framerate", params.framerate, "Input vStreams framerate")->default_val(0);

    // These first two objects are made to exclude each other, so one occurrence of `set-net` takes
    // either vStreams or Streams.
    auto *vstream_app = add_io_app(*this, IoApp::Kind::VSTREAM, "Set vStream", "set-vstream", qim_option, group_option);
    auto *stream_app = add_io_app(*this, IoApp::Kind::STREAM, "Set Stream", "set-stream", qim_option, group_option);
    vstream_app->excludes(stream_app);
    stream_app->excludes(vstream_app);
}

// `kind` is fixed at construction and decides which record `commit_io_occurrence` appends.
IoApp::IoApp(const std::string &description, const std::string &name, Kind kind_)
    : CLI::App(description, name), kind(kind_)
{}

void IoApp::add_edge_options(std::string &edge_name, std::string &input_file_path, const std::string &name_description,
                             const CLI::Validator &name_validator)
{
    // The name is a required positional; its validator passes everything and only offers
    // candidates.
    add_option("name", edge_name, name_description)->required()->check(name_validator);
    add_option("--input-file", input_file_path, INPUT_FILE_DESCRIPTION);
}

StreamApp::StreamApp(const std::string &description, const std::string &name, CLI::Option *model_option,
                     CLI::Option *group_option)
    : IoApp(description, name, Kind::STREAM)
{
    // The candidate lambda reads the network's model and group options only when completion asks
    // for it.
    add_edge_options(stream_params.name, stream_params.input_file_path, "Stream name",
                     name_validator("STREAM", [model_option, group_option](const std::string &) {
                         return stream_names(first_result(model_option), first_result(group_option));
                     }));
}

VStreamApp::VStreamApp(const std::string &description, const std::string &name, CLI::Option *model_option,
                       CLI::Option *group_option)
    : IoApp(description, name, Kind::VSTREAM)
{
    add_edge_options(vstream_params.name, vstream_params.input_file_path, "vStream name",
                     name_validator("VSTREAM", [model_option, group_option](const std::string &) {
                         return vstream_names(first_result(model_option), first_result(group_option));
                     }));

    auto *format = add_option_group("Format", "");
    // The type and order are given as text; each transformer maps the text to the enum, and both
    // default to "auto".
    format->add_option("--type", vstream_params.params.user_buffer_format.type, "Format type")
        ->transform(format_type_transformer())
        ->default_val("auto");
    format->add_option("--order", vstream_params.params.user_buffer_format.order, "Format order")
        ->transform(EnumTransformer<kelzo_format_order_t>({{"auto", KELZO_FORMAT_ORDER_AUTO},
                                                           {"nhwc", KELZO_FORMAT_ORDER_NHWC},
                                                           {"nhcw", KELZO_FORMAT_ORDER_NHCW},
                                                           {"fcr", KELZO_FORMAT_ORDER_FCR},
                                                           {"f8cr", KELZO_FORMAT_ORDER_F8CR},
                                                           {"nhw", KELZO_FORMAT_ORDER_NHW},
                                                           {"nc", KELZO_FORMAT_ORDER_NC},
                                                           {"bayer_rgb", KELZO_FORMAT_ORDER_BAYER_RGB},
                                                           {"12_bit_bayer_rgb", KELZO_FORMAT_ORDER_12_BIT_BAYER_RGB},
                                                           {"kelzo_nms", KELZO_FORMAT_ORDER_KELZO_NMS},
                                                           {"nchw", KELZO_FORMAT_ORDER_NCHW},
                                                           {"yuy2", KELZO_FORMAT_ORDER_YUY2},
                                                           {"nv12", KELZO_FORMAT_ORDER_NV12},
                                                           {"nv21", KELZO_FORMAT_ORDER_NV21},
                                                           {"rgb4", KELZO_FORMAT_ORDER_RGB4},
                                                           {"i420", KELZO_FORMAT_ORDER_I420}}))
        ->default_val("auto");
}

// Uses the same pattern as the I/O sub-commands. For example, `set-net a.qim set-net b.qim`
// appends two records in that order, and a fresh `set-net` object remains afterwards. `parent` and
// `networks` are captured by reference and must outlive the parse.
CLI::App *add_net_app(RepeatableParentApp &parent, std::vector<NetworkRunnerParams> &networks)
{
    auto net_app = std::make_shared<NetworkApp>("Set network", "set-net");
    auto *raw = net_app.get();
    net_app->immediate_callback();
    net_app->callback([&parent, &networks, raw]() {
        networks.push_back(raw->params);
        parent.check_leftover_arguments();
        parent.retire_subcommand(raw);
        (void)add_net_app(parent, networks);
    });
    auto *added = parent.add_subcommand(net_app);
    add_completion_support(*added);
    return added;
}

// Returns an empty list when the QIM cannot be opened.
std::vector<std::string> network_group_names(const std::string &qim_path)
{
    auto qim = kelzort::Qim::create(qim_path);
    return qim ? qim->get_network_groups_names() : std::vector<std::string>();
}

// Differs from `vstream_names` only in which info list is read.
std::vector<std::string> stream_names(const std::string &qim_path, const std::string &network_group_name)
{
    return edge_names(qim_path, network_group_name,
                      [](kelzort::Qim &qim, const std::string &group) { return qim.get_all_stream_infos(group); });
}

std::vector<std::string> vstream_names(const std::string &qim_path, const std::string &network_group_name)
{
    return edge_names(qim_path, network_group_name,
                      [](kelzort::Qim &qim, const std::string &group) { return qim.get_all_vstream_infos(group); });
}
