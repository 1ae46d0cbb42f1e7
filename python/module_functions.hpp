// The eight module-level functions, in their fixed order.
#ifndef PYKELZORT_MODULE_FUNCTIONS_HPP
#define PYKELZORT_MODULE_FUNCTIONS_HPP

#include <pybind11/pybind11.h>

namespace kelzort {
void register_module_functions(pybind11::module_ &module);
} // namespace kelzort

#endif
