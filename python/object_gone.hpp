// Status 8 for an object whose runtime counterpart is gone (a released device, an ended activation).
#ifndef PYKELZORT_OBJECT_GONE_HPP
#define PYKELZORT_OBJECT_GONE_HPP

#include "exceptions.hpp"

namespace kelzort {

[[noreturn]] inline void raise_object_gone()
{
    throw KelzoRTStatusException(std::to_string(static_cast<int>(KELZO_INTERNAL_FAILURE)));
}

} // namespace kelzort

#endif
