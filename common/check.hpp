// Check-and-return macros: log the failed check at error level through the default logger, with the
// source location, and return the failing status from the enclosing function.
#ifndef KELZORT_COMMON_CHECK_HPP
#define KELZORT_COMMON_CHECK_HPP

#include "common/status_format.hpp"
#include "kelzort/expected.hpp"

#include <spdlog/spdlog.h>

#define KELZORT_LOG_ERROR_AT(...)                                                                                  \
    spdlog::default_logger_raw()->log(spdlog::source_loc{__FILE__, __LINE__, SPDLOG_FUNCTION}, spdlog::level::err, \
                                      __VA_ARGS__)

// Joins the fixed prefix with the caller's optional format and arguments. The joined text is logged as an
// argument: it may hold user text (a path with braces) that must not be read as a format again.
#define KELZORT_CHECK_LOG(prefix, ...) KELZORT_LOG_ERROR_AT("{}", std::string(prefix) + fmt::format("" __VA_ARGS__))

#define CHECK_SUCCESS(status_expr, ...)                                                                             \
    do {                                                                                                            \
        const kelzo_status _kelzort_status = (status_expr);                                                         \
        if (KELZO_SUCCESS != _kelzort_status) {                                                                     \
            KELZORT_CHECK_LOG(fmt::format("CHECK_SUCCESS failed with status={} - ", _kelzort_status), __VA_ARGS__); \
            return _kelzort_status;                                                                                 \
        }                                                                                                           \
    } while (0)

#define CHECK(cond, status_value, ...)                         \
    do {                                                       \
        if (!(cond)) {                                         \
            KELZORT_CHECK_LOG("CHECK failed - ", __VA_ARGS__); \
            return (status_value);                             \
        }                                                      \
    } while (0)

#define CHECK_NOT_NULL(arg, status_value)                               \
    do {                                                                \
        if (nullptr == (arg)) {                                         \
            KELZORT_LOG_ERROR_AT("CHECK_NOT_NULL for {} failed", #arg); \
            return (status_value);                                      \
        }                                                               \
    } while (0)

#define CHECK_ARG_NOT_NULL(arg)                                             \
    do {                                                                    \
        if (nullptr == (arg)) {                                             \
            KELZORT_LOG_ERROR_AT("CHECK_ARG_NOT_NULL for {} failed", #arg); \
            return KELZO_INVALID_ARGUMENT;                                  \
        }                                                                   \
    } while (0)

// For an Expected: logs like CHECK_SUCCESS and returns its status.
#define CHECK_EXPECTED(expected, ...) CHECK_SUCCESS((expected).status(), __VA_ARGS__)

// Declares `var` from an Expected-returning expression, or returns its failing status.
#define TRY(var, expr, ...)                               \
    auto _kelzort_expected_##var = (expr);                \
    CHECK_EXPECTED(_kelzort_expected_##var, __VA_ARGS__); \
    auto var = _kelzort_expected_##var.release()

#endif
