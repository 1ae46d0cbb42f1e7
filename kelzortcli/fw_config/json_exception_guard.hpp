// The firmware configuration's guard around the JSON library, shared by the image codec and the JSON file side.
#ifndef KELZORTCLI_FW_CONFIG_JSON_EXCEPTION_GUARD_HPP
#define KELZORTCLI_FW_CONFIG_JSON_EXCEPTION_GUARD_HPP

#include "common/check.hpp"

#include <exception>

// JSON library exceptions end a conversion with 8, like any other malformed input.
template <typename Body>
auto guard_json_exceptions(const char *what, Body &&body) -> decltype(body())
{
    try {
        return body();
    } catch (const std::exception &e) {
        KELZORT_LOG_ERROR_AT("Exception caught: {}.\n Please check json {} format", e.what(), what);
        return KELZO_INTERNAL_FAILURE;
    }
}

#endif
