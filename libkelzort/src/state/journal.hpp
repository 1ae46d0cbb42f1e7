// Operation journal: with KELZORT_SIM_JOURNAL set, one JSON line per control operation, so a test can check
// what a command asked of a device.
#ifndef KELZORT_SIM_JOURNAL_HPP
#define KELZORT_SIM_JOURNAL_HPP

#include "kelzort/status.h"

#include <nlohmann/json.hpp>

#include <string>

namespace kelzort {
namespace sim {

constexpr const char *JOURNAL_ENV = "KELZORT_SIM_JOURNAL";

// Appends {"device": id (null when empty), "operation": ..., "args": {...}, "status": n}. Each line goes out in
// one append so that processes sharing the journal never interleave inside a line.
void journal(const std::string &device_id, const std::string &operation, const nlohmann::ordered_json &args,
             kelzo_status status);

} // namespace sim
} // namespace kelzort

#endif
