// The user-configuration image and the configuration in memory (ordered JSON values), both ways: the image walk
// over the field kinds (fw_config_field_kinds.hpp), reading and writing the image's header and entries in the
// order of the field definitions.
#include "fw_config/fw_config_serializer.hpp"

#include "fw_config/fw_config_field_kinds.hpp"
#include "fw_config/json_exception_guard.hpp"
#include "fw_config/log_quote.hpp"

#include "common/check.hpp"

#include <limits>
#include <string>
#include <utility>

using fw_config_field_kinds::definition_width;
using fw_config_field_kinds::find_codec;
using fw_config_field_kinds::get_le16;
using fw_config_field_kinds::get_le32;
using fw_config_field_kinds::parse_definitions;
using fw_config_field_kinds::put_le;
using kelzort::Expected;
using nlohmann::ordered_json;

namespace {

// Calls visit(category name, category id, entry name, entry id, definition) for every field, in order; the ids
// are the positions. `definitions_word` is how the missing-entries line names the definitions.
template <typename Visit>
kelzo_status for_each_definition(const ordered_json &definitions, const char *definitions_word, Visit &&visit)
{
    // Without "categories" the walk ends before any visit, so neither table is built.
    CHECK(definitions.contains("categories"), KELZO_INTERNAL_FAILURE, "Failed to find categories in definitions file");
    uint32_t category_id = 0;
    // An ordered_json object iterates in the order of its text, so category_id is the category's
    // position in the definitions, and this is the number an image head carries.
    for (const auto &category : definitions["categories"].items()) {
        CHECK(category.value().contains("entries"), KELZO_INTERNAL_FAILURE,
              "Failed to find entries of category {} in {} file", category.key(), definitions_word);
        uint32_t entry_id = 0;
        for (const auto &entry : category.value()["entries"].items()) {
            // Post-increment gives the first entry id 0, the second 1, and so on; both tables rely
            // on this numbering.
            visit(category.key(), category_id, entry.key(), entry_id++, entry.value());
        }
        category_id++;
    }
    return KELZO_SUCCESS;
}

} // namespace

Expected<FwConfigJsonSerializer::SerializeMap> FwConfigJsonSerializer::get_serialize_map()
{
    // Each JSON library exception thrown while the definitions are parsed or read ends here as
    // KELZO_INTERNAL_FAILURE, with the message logged against "definition file".
    return guard_json_exceptions("definition file", []() -> Expected<SerializeMap> {
        const auto definitions = parse_definitions();
        CHECK(definitions.contains("version"), KELZO_INTERNAL_FAILURE, "Failed to find version in definitions file");
        SerializeMap map;
        // "version" sits beside the categories as a one-entry category named "value". Because the
        // map is a std::map, names are sorted, so the map is only used for lookups by name, never
        // for order.
        map["version"]["value"] = definitions["version"];
        const auto status =
            for_each_definition(definitions, "definition",
                                [&map](const std::string &category, uint32_t category_id, const std::string &name,
                                       uint32_t entry_id, ordered_json definition) {
                                    // The lambda takes the definition by value, so the ids are
                                    // added to a copy and the parsed definitions stay unchanged.
                                    definition["category_id"] = category_id;
                                    definition["entry_id"] = entry_id;
                                    map[category][name] = std::move(definition);
                                });
        if (KELZO_SUCCESS != status) {
            return status;
        }
        return map;
    });
}

Expected<FwConfigJsonSerializer::DeserializeVector> FwConfigJsonSerializer::get_deserialize_vector()
{
    return guard_json_exceptions("definition file", []() -> Expected<DeserializeVector> {
        const auto definitions = parse_definitions();
        // One element per category, also for a category without entries.
        DeserializeVector vector(definitions.contains("categories") ? definitions["categories"].size() : 0);
        const auto status = for_each_definition(definitions, "definitions",
                                                [&vector](const std::string &category, uint32_t category_id,
                                                          const std::string &name, uint32_t, ordered_json definition) {
                                                    definition["category_name"] = category;
                                                    definition["entry_name"] = name;
                                                    // Entries arrive in id order, so entry k lands at
                                                    // index k, matching the entry_id of the serialize
                                                    // map.
                                                    vector[category_id].push_back(std::move(definition));
                                                });
        if (KELZO_SUCCESS != status) {
            return status;
        }
        return vector;
    });
}

Expected<uint32_t> FwConfigJsonSerializer::json_to_image(const ordered_json &config, uint8_t *buffer,
                                                         size_t buffer_size)
{
    return guard_json_exceptions("files", [&]() -> Expected<uint32_t> {
        TRY(map, get_serialize_map());
        const auto &version = map["version"]["value"];
        // The version must be an unsigned JSON number before get<uint32_t> reads it into the
        // header.
        CHECK(version.is_number_unsigned(), KELZO_INTERNAL_FAILURE, "Definitions version {} is not a number",
              version.dump());
        // The running size is 64-bit, so adding 32-bit entry lengths cannot wrap before the bound
        // checks.
        uint64_t total = USER_CONFIG_HEADER_SIZE;
        // A buffer of fewer than 12 bytes is refused before any header byte is written.
        CHECK(total <= buffer_size, KELZO_INVALID_OPERATION,
              "User config overrun! Configuration is too big, data size {}, firmware configuration size: {}", total,
              buffer_size);
        // An image of no entries reads back as null, which therefore stands for no entries.
        CHECK(config.is_object() || config.is_null(), KELZO_INTERNAL_FAILURE,
              "Firmware configuration must be a JSON object of categories, not {}", config.type_name());

        uint32_t entry_count = 0;
        put_le(buffer, USER_CONFIG_MAGIC, 4);
        put_le(buffer + 4, version.get<uint32_t>(), 4);
        put_le(buffer + 8, entry_count, 4);
        // Iterating a null config yields nothing, so null gives a 12-byte, header-only image with
        // a count of 0.
        for (const auto &category : config.items()) {
            // A null category, like an empty one, holds no entries.
            CHECK(category.value().is_object() || category.value().is_null(), KELZO_INTERNAL_FAILURE,
                  "Firmware configuration category {} must be a JSON object of entries, not {}",
                  log_quote(category.key()), category.value().type_name());
            // The "version" name is found here too. Its only entry, "value", holds a number and is
            // refused at the next check.
            const auto definitions = map.find(category.key());
            CHECK(map.end() != definitions, KELZO_INTERNAL_FAILURE, "Unknown firmware configuration category {}",
                  log_quote(category.key()));
            for (const auto &entry : category.value().items()) {
                const auto definition = definitions->second.find(entry.key());
                // "version" holds a number, not a field's definition.
                CHECK((definitions->second.end() != definition) && definition->second.is_object(),
                      KELZO_INTERNAL_FAILURE, "Unknown firmware configuration entry {} in category {}",
                      log_quote(entry.key()), log_quote(category.key()));
                TRY(length, definition_width(definition->second));

                // The head is taken before total grows. Example: a first entry of width 4 has its
                // head at 12, total becomes 12+8+4 = 24, and that is checked against buffer_size
                // before anything is written there.
                uint8_t *head = buffer + total;
                total += USER_CONFIG_ENTRY_HEAD_SIZE + length;
                CHECK(total <= buffer_size, KELZO_INVALID_OPERATION,
                      "User config overrun! Configuration is too big, data size {}, firmware configuration size: {}",
                      total, buffer_size);
                // The length goes in first because serialize_entry expects it already set.
                // serialize_entry then fills bytes 0 to 3 with the ids.
                put_le(head + 4, length, 4);
                CHECK_SUCCESS(serialize_entry(head, entry.value(), definition->second),
                              "Failed serializing json config category: {}, entry: {}", log_quote(category.key()),
                              log_quote(entry.key()));
                put_le(buffer + 8, ++entry_count, 4);
            }
        }
        // buffer_size may exceed 32 bits, so this check keeps the cast below lossless.
        CHECK(total <= std::numeric_limits<uint32_t>::max(), KELZO_INTERNAL_FAILURE,
              "Firmware configuration data size is out of bounds. data_size = {}", total);
        return static_cast<uint32_t>(total);
    });
}

kelzo_status FwConfigJsonSerializer::serialize_entry(uint8_t *entry, const ordered_json &value,
                                                     const ordered_json &definition)
{
    return guard_json_exceptions("files", [&]() -> kelzo_status {
        // The ids from the serialize map are written as u16 little-endian; get<uint16_t> converts
        // them.
        put_le(entry, definition.at("category_id").get<uint16_t>(), 2);
        put_le(entry + 2, definition.at("entry_id").get<uint16_t>(), 2);
        const auto &kind = definition.at("deserialize_as").get_ref<const std::string &>();
        const auto *codec = find_codec(kind);
        if (nullptr == codec) {
            KELZORT_LOG_ERROR_AT("Failed serializing entry. Serialization format {} not found", kind);
            return KELZO_NOT_FOUND;
        }
        // A wrapped kind given {"value": 3} writes 3, and a bare 3 also writes 3. Kinds that are
        // not wrapped always get the whole value.
        const bool unwrap = codec->wrapped && value.is_object() && value.contains("value");
        // The writer receives the head, not the data, as the Writer type's comment describes.
        return codec->write(entry, unwrap ? value["value"] : value, codec->names);
    });
}

Expected<ordered_json> FwConfigJsonSerializer::image_to_json(const uint8_t *image, size_t size)
{
    return guard_json_exceptions("definition file", [&]() -> Expected<ordered_json> {
        TRY(definitions, get_deserialize_vector());
        // The header must be complete before the entry count is read at offset 8.
        CHECK(size >= USER_CONFIG_HEADER_SIZE, KELZO_INVALID_OPERATION,
              "Configuration of {} bytes ends inside its {}-byte header", size, USER_CONFIG_HEADER_SIZE);
        // The magic and the version are not checked: the entries say what they are.
        const uint32_t entry_count = get_le32(image + 8);
        ordered_json document;
        uint64_t total = USER_CONFIG_HEADER_SIZE;
        // The count comes from the image itself. Each entry consumes at least 8 bytes, so an
        // oversized count fails at the head check rather than reading past `size`.
        for (uint32_t i = 0; i < entry_count; i++) {
            const uint64_t offset = total;
            // All 8 head bytes must lie inside the image before they are read.
            CHECK(offset + USER_CONFIG_ENTRY_HEAD_SIZE <= size, KELZO_INVALID_OPERATION,
                  "Configuration of {} bytes ends inside the head of entry {} at offset {}", size, i, offset);
            const uint8_t *head = image + offset;
            const uint16_t category_id = get_le16(head);
            const uint16_t entry_id = get_le16(head + 2);
            const uint32_t length = get_le32(head + 4);
            // The ids index the tables built from the definitions: category_id selects the
            // category, and entry_id selects the entry within it.
            CHECK(category_id < definitions.size(), KELZO_INTERNAL_FAILURE,
                  "Category id is out of bounds. Category id = {}, Max category id = {}", category_id,
                  definitions.size() - 1);
            const auto &category = definitions[category_id];
            CHECK(entry_id < category.size(), KELZO_INTERNAL_FAILURE,
                  "Entry id is out of bounds. Entry id = {}, Max entry id = {}", entry_id, category.size() - 1);
            // The next offset moves by the stored length, not by the width. Example: length 6 with
            // width 4 decodes 4 bytes and skips 2.
            total += USER_CONFIG_ENTRY_HEAD_SIZE + uint64_t{length};
            CHECK(total <= size, KELZO_INVALID_OPERATION,
                  "Overrun configuration size. Deserialized data size = {}, configuration data size is: {}", total,
                  size);
            const auto &definition = category[entry_id];
            TRY(width, definition_width(definition));
            // The data is decoded by the definition's width, so a shorter entry would be read past its end.
            CHECK(length >= width, KELZO_INTERNAL_FAILURE,
                  "Entry {} of category {} holds {} bytes, fewer than its width {}",
                  definition.at("entry_name").get_ref<const std::string &>(),
                  definition.at("category_name").get_ref<const std::string &>(), length, width);
            // The data starts right after the 8-byte head, and the check above guarantees that at
            // least `width` bytes of it lie inside the image.
            CHECK_SUCCESS(deserialize_entry(document, definition, head + USER_CONFIG_ENTRY_HEAD_SIZE));
        }
        // With no entries, the document stays null, which json_to_image accepts as "no entries".
        return document;
    });
}

kelzo_status FwConfigJsonSerializer::deserialize_entry(ordered_json &document, const ordered_json &definition,
                                                       const uint8_t *data)
{
    return guard_json_exceptions("definition file", [&]() -> kelzo_status {
        // The names were added by get_deserialize_vector; a definition without them throws, and
        // the guard turns that into a failure.
        const auto &category_name = definition.at("category_name").get_ref<const std::string &>();
        const auto &entry_name = definition.at("entry_name").get_ref<const std::string &>();
        const auto &kind = definition.at("deserialize_as").get_ref<const std::string &>();
        TRY(width, definition_width(definition));
        const auto *codec = find_codec(kind);
        if (nullptr == codec) {
            KELZORT_LOG_ERROR_AT("Failed deserializing entry. Serialization format {} not found", kind);
            return KELZO_NOT_FOUND;
        }
        // The reader is given the definition's width, not the entry's stored length.
        TRY(value, codec->read(data, width, codec->names));
        // A repeated entry replaces the value and keeps the first position.
        auto &slot = document[category_name][entry_name];
        if (codec->wrapped) {
            // Wrapped kinds are stored under "value", mirroring the shape that serialize_entry
            // unwraps.
            slot["value"] = std::move(value);
        } else {
            slot = std::move(value);
        }
        return KELZO_SUCCESS;
    });
}
