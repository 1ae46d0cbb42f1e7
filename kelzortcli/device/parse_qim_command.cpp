/*
 * Registers "parse-qim", which takes a model file or a folder and prints the runtime's description
 * of each model file. Execution asks the filesystem which kind of path it got. For a folder it
 * filters the listed files by suffix and runs the single-file path on each, with a banner before
 * every file. Both flags pass straight to the description request.
 */
#include "device/parse_qim_command.hpp"

#include "cli_common.hpp"

#include "common/check.hpp"
#include "common/os/filesystem.hpp"
#include "kelzort/qim.hpp"

#include <CLI/CLI.hpp>

#include <iostream>

ParseQimCommand::ParseQimCommand(CLI::App &parent_app)
    : Command(parent_app.add_subcommand("parse-qim", "Parse QIM to get information about its components"))
{
    app->add_option("qim", m_path, "An existing QIM file/directory path")
        ->check(CLI::ExistingFile | CLI::ExistingDirectory)
        ->required();
    // Stream descriptions appear only when asked for, while vstream descriptions appear by
    // default.
    app->add_flag("--parse-streams", m_parse_streams, "Parse stream infos")->default_val(false);
    app->add_flag("--parse-vstreams", m_parse_vstreams, "Parse vstream infos")->default_val(true);
}

kelzo_status ParseQimCommand::execute()
{
    TRY(is_directory, kelzort::Filesystem::is_directory(m_path), "Failed checking if path is directory");
    if (is_directory) {
        return parse_qims_infos_dir(m_path, m_parse_streams, m_parse_vstreams);
    }
    return parse_qims_info(m_path, m_parse_streams, m_parse_vstreams);
}

kelzo_status ParseQimCommand::parse_qims_info(const std::string &path, bool stream_infos, bool vstream_infos)
{
    TRY(qim, kelzort::Qim::create(path));
    TRY(description, qim.get_description(stream_infos, vstream_infos));
    std::cout << description << std::flush;
    // Checking the stream after the flush catches a write to standard output that failed, which
    // would otherwise go unreported.
    CHECK(std::cout.good(), KELZO_FILE_OPERATION_FAILURE, "Failed writing the description of {} to stdout", path);
    return KELZO_SUCCESS;
}

kelzo_status ParseQimCommand::parse_qims_infos_dir(const std::string &directory, bool stream_infos, bool vstream_infos)
{
    TRY(files, kelzort::Filesystem::get_files_in_dir_flat(directory));
    bool found_qim = false;
    for (const auto &path : files) {
        // Files are chosen only by the end of their path; other files are skipped without any
        // message.
        if (!ends_with(path, QIM_SUFFIX)) {
            continue;
        }
        std::cout << std::string(80, '*') << std::endl << "Parsing " << path << ":" << std::endl;
        CHECK_SUCCESS(parse_qims_info(path, stream_infos, vstream_infos), "Failed to parse QIM {}", path);
        found_qim = true;
    }
    // A folder with no model files counts as an argument error, even though no parse failed.
    CHECK(found_qim, KELZO_INVALID_ARGUMENT, "No QIM files were found in the directory: {}", directory);
    return KELZO_SUCCESS;
}
