// The names users type and read for format types ("uint8", "float32"...), the same in the program and the module.
#ifndef KELZORT_COMMON_FORMAT_TYPE_NAMES_HPP
#define KELZORT_COMMON_FORMAT_TYPE_NAMES_HPP

#include "kelzort/format_types.h"

namespace kelzort {

// Null for a number that names no format type.
inline const char *format_type_name_or_null(kelzo_format_type_t type)
{
    switch (type) {
    case KELZO_FORMAT_TYPE_AUTO:
        return "auto";
    case KELZO_FORMAT_TYPE_UINT8:
        return "uint8";
    case KELZO_FORMAT_TYPE_UINT16:
        return "uint16";
    case KELZO_FORMAT_TYPE_FLOAT32:
        return "float32";
    default:
        return nullptr;
    }
}

} // namespace kelzort

#endif
