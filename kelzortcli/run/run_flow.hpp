// The run flow: one model file, or every model file of a directory, on a device or a virtual device, reported
// by the statistics printer; the runtime data is collected around the run.
#ifndef KELZORTCLI_RUN_FLOW_HPP
#define KELZORTCLI_RUN_FLOW_HPP

#include "run/inference_result.hpp"
#include "run/run_params.hpp"

#include "kelzort/expected.hpp"
#include "kelzort/status.h"

// One model file on a device or a virtual device (the benchmark's runs, which collect no runtime data).
kelzort::Expected<InferResult> run_command_qim(const RunCommandParams &params);
kelzo_status run_command(const RunCommandParams &params);

#endif
