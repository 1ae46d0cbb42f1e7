/*
 * Records one control operation as a single JSON line appended to the file named by
 * KELZORT_SIM_JOURNAL, and does nothing when that variable is unset or empty. Keys keep insertion
 * order, an empty device id is written as null and null args as an empty object. Open and write
 * failures only go to stderr, so recording never changes what the caller returns.
 */
#include "state/journal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace kelzort {
namespace sim {

void journal(const std::string &device_id, const std::string &operation, const nlohmann::ordered_json &args,
             kelzo_status status)
{
    const char *path = std::getenv(JOURNAL_ENV);
    if ((nullptr == path) || ('\0' == path[0])) {
        return;
    }
    nlohmann::ordered_json line;
    line["device"] = device_id.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(device_id);
    line["operation"] = operation;
    line["args"] = args.is_null() ? nlohmann::ordered_json::object() : args;
    line["status"] = static_cast<int>(status);
    // Ids and arguments come from callers; never let a bad byte abort the operation being recorded.
    const auto text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";

    // The file is opened and closed on every call; O_APPEND places each write at the current end
    // of the file.
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::cerr << JOURNAL_ENV << ": cannot open '" << path << "': " << std::strerror(errno) << std::endl;
        return;
    }
    ssize_t written = -1;
    do {
        written = ::write(fd, text.data(), text.size());
    } while ((written < 0) && (EINTR == errno));
    if (written != static_cast<ssize_t>(text.size())) {
        std::cerr << JOURNAL_ENV << ": cannot write '" << path << "'" << std::endl;
    }
    ::close(fd);
}

} // namespace sim
} // namespace kelzort
