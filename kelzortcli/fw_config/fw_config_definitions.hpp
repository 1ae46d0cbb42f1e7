// The fields of the firmware user configuration as JSON text. A field's category id and entry id are its
// positions in this text, so the order of the definitions is part of the image format.
#ifndef KELZORTCLI_FW_CONFIG_DEFINITIONS_HPP
#define KELZORTCLI_FW_CONFIG_DEFINITIONS_HPP

extern const char *const FW_CONFIG_DEFINITIONS_JSON;

#endif
