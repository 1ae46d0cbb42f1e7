// The field kinds of the user-configuration image, as the image walk (fw_config_image_codec.cpp) uses them:
// the little-endian helpers, the field definitions and their widths, and each kind's writer and reader.
#ifndef KELZORTCLI_FW_CONFIG_FIELD_KINDS_HPP
#define KELZORTCLI_FW_CONFIG_FIELD_KINDS_HPP

#include "kelzort/expected.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fw_config_field_kinds {

uint16_t get_le16(const uint8_t *p);
uint32_t get_le32(const uint8_t *p);
void put_le(uint8_t *p, uint64_t value, size_t width);

// The field definitions, parsed afresh from their text.
nlohmann::ordered_json parse_definitions();
// A definition's data width: "size" times "length" when it has "length".
kelzort::Expected<uint32_t> definition_width(const nlohmann::ordered_json &definition);

// An enumerated kind's numbers and names.
struct EnumKind;

// Writers: the entry (head with its length, then data) and the value (the item under "value" for wrapped kinds).
using Writer = kelzo_status (*)(uint8_t *entry, const nlohmann::ordered_json &value, const EnumKind *names);
// Readers: the data and the definition's width.
using Reader = kelzort::Expected<nlohmann::ordered_json> (*)(const uint8_t *data, uint32_t width,
                                                             const EnumKind *names);

struct Codec {
    const char *kind;
    bool wrapped; // the value sits under "value" in an object
    Writer write;
    Reader read;
    const EnumKind *names;
};

// The kind named by a definition's "deserialize_as"; null when there is none.
const Codec *find_codec(const std::string &kind);

} // namespace fw_config_field_kinds

#endif
