// Whether the running interpreter's version text belongs to the major.minor the module was built for.
#ifndef PYKELZORT_PYTHON_VERSION_CHECK_HPP
#define PYKELZORT_PYTHON_VERSION_CHECK_HPP

#include <cstring>

namespace kelzort {

// "3.11" accepts "3.11.2 (main, ...)" but neither "3.1" nor "3.110" nor "3.12.0".
inline bool python_version_matches(const char *built_for, const char *running)
{
    const size_t length = std::strlen(built_for);
    if (0 != std::strncmp(built_for, running, length)) {
        return false;
    }
    const char next = running[length];
    return !((next >= '0') && (next <= '9'));
}

} // namespace kelzort

#endif
