// The repeatable "set-net", "set-stream" and "set-vstream" sub-commands of "run2": each occurrence on the
// command line fills one record and is then replaced by a fresh object for the next occurrence.
#ifndef KELZORTCLI_RUN2_NET_SUBCOMMANDS_HPP
#define KELZORTCLI_RUN2_NET_SUBCOMMANDS_HPP

#include "run2/network_runner_params.hpp"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

// An application whose repeatable sub-commands take themselves out after their occurrence.
class RepeatableParentApp : public CLI::App {
public:
    RepeatableParentApp(const std::string &description, const std::string &name) : CLI::App(description, name) {}

    // CLI11's check for arguments that nothing matched, on this application and the sub-commands it used.
    void check_leftover_arguments() { _process_extras(); }
    // Takes a parsed occurrence out of this application; the object lives on until the parse is over,
    // since the parser still reads it on its way back.
    void retire_subcommand(CLI::App *subcommand);

private:
    std::vector<CLI::App_p> m_retired;
};

class NetworkApp : public RepeatableParentApp {
public:
    NetworkApp(const std::string &description, const std::string &name);

    NetworkRunnerParams params;
};

class IoApp : public CLI::App {
public:
    enum class Kind : int32_t { STREAM = 0, VSTREAM = 1 };

    IoApp(const std::string &description, const std::string &name, Kind kind);

    Kind kind;
    VStreamEdgeParams vstream_params;
    StreamEdgeParams stream_params;

protected:
    // The edge's name (positional) and its input file.
    void add_edge_options(std::string &edge_name, std::string &input_file_path, const std::string &name_description,
                          const CLI::Validator &name_validator);
};

// The model option and the group option are those of the enclosing network, read for completion candidates.
class StreamApp : public IoApp {
public:
    StreamApp(const std::string &description, const std::string &name, CLI::Option *model_option,
              CLI::Option *group_option);
};

class VStreamApp : public IoApp {
public:
    VStreamApp(const std::string &description, const std::string &name, CLI::Option *model_option,
               CLI::Option *group_option);
};

// Adds "set-net" to the run2 application; each occurrence appends its record to `networks`.
CLI::App *add_net_app(RepeatableParentApp &parent, std::vector<NetworkRunnerParams> &networks);

// Names offered for completion; empty on any failure.
std::vector<std::string> network_group_names(const std::string &qim_path);
std::vector<std::string> stream_names(const std::string &qim_path, const std::string &network_group_name);
std::vector<std::string> vstream_names(const std::string &qim_path, const std::string &network_group_name);

#endif
