// How the model readers fail: a status and, when the caller asks for it, a one-line reason.
#ifndef KELZORT_MODEL_FAILURE_HPP
#define KELZORT_MODEL_FAILURE_HPP

#include "kelzort/expected.hpp"
#include "kelzort/model_description.hpp"

#include <string>

namespace kelzort {
namespace model {

// Stores `reason` in `*error` when given and returns `status`.
inline kelzo_status fail_with(kelzo_status status, const std::string &reason, std::string *error)
{
    if (nullptr != error) {
        *error = reason;
    }
    return status;
}

// The description when it passes validate(), else `status` with validate()'s reason.
inline Expected<ModelDescription> validated(ModelDescription description, kelzo_status status, std::string *error)
{
    std::string invalid;
    if (KELZO_SUCCESS != validate(description, &invalid)) {
        return fail_with(status, invalid, error);
    }
    return description;
}

} // namespace model
} // namespace kelzort

#endif
