/*
 * Serializes the document to text first, then writes it through an atomic file that is committed
 * only after the whole text is in its stream.
 */
#include "json_output.hpp"

#include "common/atomic_file.hpp"
#include "common/check.hpp"

#include <cerrno>
#include <cstring>

kelzo_status write_json_file(const nlohmann::ordered_json &document, const std::string &path, int indent,
                             kelzo_status failure_status)
{
    // Text that cannot be JSON is a failed write, not an abort.
    std::string text;
    try {
        // With the library's default strict error handling, a string that is not valid UTF-8
        // throws here, before any file is created.
        text = document.dump(indent, ' ');
    } catch (const nlohmann::ordered_json::exception &e) {
        CHECK(false, failure_status, "Failed writing to file '{}': {}", path, e.what());
    }
    auto file = kelzort::AtomicFile::create(path);
    CHECK(file.has_value(), failure_status, "Failed opening file '{}': {}", path, std::strerror(errno));
    file->stream() << text << std::endl;
    CHECK(KELZO_SUCCESS == file->commit(), failure_status, "Failed writing to file '{}': {}", path,
          std::strerror(errno));
    return KELZO_SUCCESS;
}
