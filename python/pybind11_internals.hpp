// Included by every file that reaches into pybind11's internals (its `detail` layer beyond type casters): the
// layout of an instance (the value and holder slots and their flags), make_new_instance, pybind11_object_dealloc,
// the record of a bound class, how a class keeps its methods, the exception translators. None of these is an
// interface: another release may change them without notice, so the build stops on any release the code that
// relies on them was not checked and tested against. To admit one, read those places (each comment names what it
// relies on) against its sources, run the module's tests, also under the sanitizers, and add it here.
#ifndef PYKELZORT_PYBIND11_INTERNALS_HPP
#define PYKELZORT_PYBIND11_INTERNALS_HPP

#include <pybind11/pybind11.h>

// Compared as the hex version, which names a development release too (its patch text is no number).
#if !defined(PYBIND11_VERSION_HEX) || (PYBIND11_VERSION_HEX != 0x020A0300)
#error "pybind11 2.10.3 is needed: the module relies on its internals (see python/pybind11_internals.hpp)"
#endif

#endif
