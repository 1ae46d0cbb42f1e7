// The "parse-qim" command: the runtime's description of a model file, or of every model file in a folder.
#ifndef KELZORTCLI_PARSE_QIM_COMMAND_HPP
#define KELZORTCLI_PARSE_QIM_COMMAND_HPP

#include "command.hpp"

#include <string>

class ParseQimCommand : public Command {
public:
    explicit ParseQimCommand(CLI::App &parent_app);

    kelzo_status execute() override;

private:
    static kelzo_status parse_qims_info(const std::string &path, bool stream_infos, bool vstream_infos);
    // Stops at the first model file that fails.
    static kelzo_status parse_qims_infos_dir(const std::string &directory, bool stream_infos, bool vstream_infos);

    std::string m_path;
    bool m_parse_streams = false;
    bool m_parse_vstreams = true;
};

#endif
