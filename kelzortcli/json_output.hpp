// Writing a JSON document to a file the user named.
#ifndef KELZORTCLI_JSON_OUTPUT_HPP
#define KELZORTCLI_JSON_OUTPUT_HPP

#include "kelzort/status.h"

#include <nlohmann/json.hpp>

#include <string>

// The document, indented, whole or not at all. Text that is not UTF-8 (a path of other bytes), a file that cannot
// be made and a failed write are logged and return failure_status.
kelzo_status write_json_file(const nlohmann::ordered_json &document, const std::string &path, int indent,
                             kelzo_status failure_status);

#endif
