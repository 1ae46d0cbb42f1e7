// The native object behind a Python Qim: exactly one loaded model file, never empty.
#ifndef PYKELZORT_QIM_WRAPPER_HPP
#define PYKELZORT_QIM_WRAPPER_HPP

#include "kelzort/qim.hpp"

#include <memory>

namespace kelzort {

struct QimWrapper {
    std::unique_ptr<Qim> qim;
};

} // namespace kelzort

#endif
