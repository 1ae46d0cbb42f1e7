// Instances made by __new__ alone: built at once, refused, or (pickled records) read as zeros until unpickled.
#ifndef PYKELZORT_UNBUILT_INSTANCES_HPP
#define PYKELZORT_UNBUILT_INSTANCES_HPP

#include <pybind11/pybind11.h>

namespace kelzort {

// Runs over every class registered in the module so far; call it after the last registration.
void build_instances_on_new(pybind11::module_ &m);

} // namespace kelzort

#endif
