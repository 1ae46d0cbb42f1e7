// The configuration in memory and the user's JSON text: reading a JSON file, writing the configuration as JSON
// text, and the file-to-image and image-to-file conversions built on the image codec.
#include "fw_config/fw_config_serializer.hpp"

#include "fw_config/json_exception_guard.hpp"
#include "fw_config/ordered_json_reader.hpp"

#include "common/atomic_file.hpp"
#include "common/check.hpp"
#include "support/regular_file.hpp"

#include <cerrno>
#include <iostream>
#include <utility>

using kelzort::Expected;
using nlohmann::ordered_json;

namespace {

// A configuration is a few kilobytes of JSON; anything far larger is not one.
constexpr size_t MAX_JSON_FILE_SIZE = 1024 * 1024;
// Far deeper than any configuration. Deeper input is refused while it is parsed: dumping it into a message
// would overflow the stack.
constexpr size_t MAX_JSON_DEPTH = 16;

} // namespace

Expected<ordered_json> FwConfigJsonSerializer::read_json_file(const std::string &path)
{
    std::string text;
    const auto read = kelzort::support::read_regular_file(path, MAX_JSON_FILE_SIZE, text);
    CHECK(!read.cannot_open(), KELZO_OPEN_FILE_FAILURE, "Failed opening json file: {} with errno: {} ({})", path,
          read.error, read.reason());
    CHECK(read.ok(), KELZO_FILE_OPERATION_FAILURE, "Failed reading json file {} ({})", path, read.reason());
    return guard_json_exceptions("files", [&]() -> Expected<ordered_json> {
        // Like reading from a stream: text after the first complete value is left alone.
        auto value = parse_ordered_json(text, MAX_JSON_DEPTH);
        CHECK(value.has_value(), KELZO_INTERNAL_FAILURE, "Failed reading json file {}: nested deeper than {} levels",
              path, MAX_JSON_DEPTH);
        return std::move(*value);
    });
}

Expected<uint32_t> FwConfigJsonSerializer::serialize_config(uint8_t *buffer, size_t buffer_size,
                                                            const std::string &json_path)
{
    TRY(config, read_json_file(json_path));
    return json_to_image(config, buffer, buffer_size);
}

kelzo_status FwConfigJsonSerializer::deserialize_config(const uint8_t *image, size_t size,
                                                        const std::string &output_path)
{
    TRY(document, image_to_json(image, size));
    CHECK_SUCCESS(dump_config(document, output_path), "Failed writing firmware configuration");
    return KELZO_SUCCESS;
}

kelzo_status FwConfigJsonSerializer::dump_config(const ordered_json &document, const std::string &output_path)
{
    std::string text;
    const auto dumped = guard_json_exceptions("definition file", [&]() -> kelzo_status {
        text = document.dump(4, ' ', false, ordered_json::error_handler_t::strict) + "\n";
        return KELZO_SUCCESS;
    });
    if (KELZO_SUCCESS != dumped) {
        return dumped;
    }

    if (output_path.empty()) {
        std::cout << text << std::flush;
        CHECK(std::cout.good(), KELZO_FILE_OPERATION_FAILURE, "Failed writing config to stdout");
        return KELZO_SUCCESS;
    }
    errno = 0;
    auto file = kelzort::AtomicFile::create(output_path);
    CHECK(file.has_value(), KELZO_OPEN_FILE_FAILURE, "Failed opening output file: {} with errno: {}", output_path,
          errno);
    file->stream() << text;
    CHECK(KELZO_SUCCESS == file->commit(), KELZO_FILE_OPERATION_FAILURE,
          "Failed writing firmware configuration into file: {} with errno: {}", output_path, errno);
    return KELZO_SUCCESS;
}
