// Conversion between the user's JSON file of firmware settings and the firmware's user-configuration image.
// Both directions are driven by the field definitions (fw_config_definitions.hpp), parsed afresh on each use.
// The image codec (image <-> values in memory) is fw_config_image_codec.cpp, a walk over the field kinds of
// fw_config_field_kinds.cpp; the JSON text and files are fw_config_json_file.cpp.
//
// Image: a 12-byte header (magic, version, entry_count, all u32 little-endian), then packed entries of an 8-byte
// head (category_id u16, entry_id u16, length u32) and `length` data bytes.
#ifndef KELZORTCLI_FW_CONFIG_SERIALIZER_HPP
#define KELZORTCLI_FW_CONFIG_SERIALIZER_HPP

#include "kelzort/expected.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

constexpr uint32_t USER_CONFIG_MAGIC = 0x1FF6A40B;
constexpr size_t USER_CONFIG_HEADER_SIZE = 12;
constexpr size_t USER_CONFIG_ENTRY_HEAD_SIZE = 8;
// The space the program builds an image in; no image may be larger.
constexpr size_t USER_CONFIG_MAX_SIZE = 0x8000;

class FwConfigJsonSerializer final {
public:
    // Category name -> entry name -> definition with "category_id" and "entry_id"; also "version" -> {"value": n}.
    using SerializeMap = std::map<std::string, std::map<std::string, nlohmann::ordered_json>>;
    // [category id][entry id] -> definition with "category_name" and "entry_name".
    using DeserializeVector = std::vector<std::vector<nlohmann::ordered_json>>;

    FwConfigJsonSerializer() = delete;

    // JSON file to image in `buffer`; the image size. 6 when it does not fit, 8 for a file that is not a
    // configuration (bad JSON, unknown names, wrong JSON types), 2 or 61 for values that cannot be encoded.
    static kelzort::Expected<uint32_t> serialize_config(uint8_t *buffer, size_t buffer_size,
                                                        const std::string &json_path);
    // Image to JSON text in the file at `output_path`, or on standard output when it is empty. Nothing is
    // written unless every entry converts; no byte past `size` is read.
    static kelzo_status deserialize_config(const uint8_t *image, size_t size, const std::string &output_path);

    // The two conversions without files.
    static kelzort::Expected<uint32_t> json_to_image(const nlohmann::ordered_json &config, uint8_t *buffer,
                                                     size_t buffer_size);
    static kelzort::Expected<nlohmann::ordered_json> image_to_json(const uint8_t *image, size_t size);

    static kelzort::Expected<SerializeMap> get_serialize_map();
    static kelzort::Expected<DeserializeVector> get_deserialize_vector();
    // One JSON value from a regular file; text after it is not read.
    static kelzort::Expected<nlohmann::ordered_json> read_json_file(const std::string &path);
    // Four-space indentation, non-ASCII kept, a line end after the text; the file appears whole or not at all.
    static kelzo_status dump_config(const nlohmann::ordered_json &document, const std::string &output_path);

    // `entry` points at an entry head whose length is already set; the data follows it.
    static kelzo_status serialize_entry(uint8_t *entry, const nlohmann::ordered_json &value,
                                        const nlohmann::ordered_json &definition);
    // `data` holds at least the definition's width in bytes.
    static kelzo_status deserialize_entry(nlohmann::ordered_json &document, const nlohmann::ordered_json &definition,
                                          const uint8_t *data);
};

#endif
