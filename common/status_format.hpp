// How a kelzo_status is printed everywhere: its runtime text and number, or "<Invalid(N)>".
#ifndef KELZORT_COMMON_STATUS_FORMAT_HPP
#define KELZORT_COMMON_STATUS_FORMAT_HPP

#include "kelzort/status.h"

#include <fmt/format.h>

#include <ostream>
#include <string>

namespace kelzort {

inline std::string status_text(kelzo_status status)
{
    const char *message = kelzo_get_status_message(status);
    if (nullptr == message) {
        return fmt::format("<Invalid({})>", static_cast<int>(status));
    }
    return fmt::format("{}({})", message, static_cast<int>(status));
}

} // namespace kelzort

inline std::ostream &operator<<(std::ostream &os, kelzo_status status) { return os << kelzort::status_text(status); }

// Formats like a string, so fill, alignment, width and precision apply to the whole text.
template <>
struct fmt::formatter<kelzo_status> : fmt::formatter<fmt::string_view> {
    template <typename FormatContext>
    auto format(kelzo_status status, FormatContext &ctx) const -> decltype(ctx.out())
    {
        const auto text = kelzort::status_text(status);
        return fmt::formatter<fmt::string_view>::format(fmt::string_view(text), ctx);
    }
};

#endif
