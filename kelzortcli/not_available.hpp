// What a command that this build does not carry yet does when it is run.
#ifndef KELZORTCLI_NOT_AVAILABLE_HPP
#define KELZORTCLI_NOT_AVAILABLE_HPP

#include "kelzort/status.h"

#include <string>

// Logs "<name> is not available in this build" at error level and returns KELZO_NOT_IMPLEMENTED.
kelzo_status command_not_available(const std::string &name);

#endif
