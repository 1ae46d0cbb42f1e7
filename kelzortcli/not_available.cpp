/*
 * One shared way for commands absent from this build to fail.
 */
#include "not_available.hpp"

#include <spdlog/spdlog.h>

kelzo_status command_not_available(const std::string &name)
{
    spdlog::error("{} is not available in this build", name);
    return KELZO_NOT_IMPLEMENTED;
}
