#include "kelzort/kelzort.hpp"

#include <iostream>

int main(int, char **)
{
    kelzo_library_version_t version{};
    if (KELZO_SUCCESS != kelzo_get_library_version(&version)) {
        std::cerr << "Failed to get libkelzort version" << std::endl;
        return -1;
    }
    std::cout << "KelzoRT-CLI version " << version.major << "." << version.minor << "." << version.revision << std::endl;
    return 0;
}
