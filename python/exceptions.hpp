// The module's native exception types and the rule that turns a failing runtime status into one of them.
#ifndef PYKELZORT_EXCEPTIONS_HPP
#define PYKELZORT_EXCEPTIONS_HPP

#include "kelzort/expected.hpp"
#include "kelzort/status.h"

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>
#include <utility>

class KelzoRTException : public std::runtime_error {
public:
    explicit KelzoRTException(const std::string &message) : std::runtime_error(message) {}
};

class KelzoRTCustomException : public KelzoRTException {
public:
    explicit KelzoRTCustomException(const std::string &message) : KelzoRTException(message) {}
};

class KelzoRTStatusException : public KelzoRTException {
public:
    explicit KelzoRTStatusException(const std::string &message) : KelzoRTException(message) {}
};

namespace kelzort {

inline void throw_on_failed_status(kelzo_status status)
{
    if (KELZO_SUCCESS != status) {
        throw KelzoRTStatusException(std::to_string(static_cast<int>(status)));
    }
}

template <typename T>
T value_or_throw(Expected<T> &&expected)
{
    throw_on_failed_status(expected.status());
    return expected.release();
}

// Writes the module's own refusal text to standard error (no line end) and raises the status.
[[noreturn]] void refuse_with_status(const std::string &message, kelzo_status status);

// Creates the three Python exception types and their translators, in their fixed order.
void register_exceptions(pybind11::module_ &module);

} // namespace kelzort

#endif
