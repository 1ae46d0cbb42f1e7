// The firmware configuration's guard around the JSON library, shared by the image codec and the JSON file side.
#ifndef KELZORTCLI_FW_CONFIG_JSON_EXCEPTION_GUARD_HPP
#define KELZORTCLI_FW_CONFIG_JSON_EXCEPTION_GUARD_HPP

#include "fw_config/log_quote.hpp"

#include "common/check.hpp"

#include <cstddef>
#include <exception>

// Room for the library's message ahead of the text it quotes (a parse error quotes the token it failed in,
// which may be a whole string of the file).
constexpr std::size_t JSON_EXCEPTION_TEXT_LIMIT = 256;

// JSON library exceptions end a conversion with 8, like any other malformed input.
template <typename Body>
auto guard_json_exceptions(const char *what, Body &&body) -> decltype(body())
{
    try {
        return body();
    } catch (const std::exception &e) {
        KELZORT_LOG_ERROR_AT("Exception caught: {}.\n Please check json {} format",
                             log_quote(nlohmann::ordered_json(e.what()), JSON_EXCEPTION_TEXT_LIMIT), what);
        return KELZO_INTERNAL_FAILURE;
    }
}

#endif
