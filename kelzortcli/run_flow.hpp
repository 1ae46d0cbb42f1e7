// The run flow over model files and devices, and the activation and measurements around one run.
#ifndef KELZORTCLI_RUN_FLOW_HPP
#define KELZORTCLI_RUN_FLOW_HPP

#include "inference_result.hpp"
#include "run_command.hpp"
#include "run_dataset.hpp"

#include "kelzort/device.hpp"
#include "kelzort/expected.hpp"

#include <functional>
#include <vector>

kelzort::Expected<InferResult> activate_and_run_single_device(kelzort::Device &device,
                                                              const ConfiguredNetworkGroups &network_groups,
                                                              const RunCommandParams &params);
kelzort::Expected<InferResult> activate_and_run_vdevice(
    const std::vector<std::reference_wrapper<kelzort::Device>> &physical_devices, bool scheduler_enabled,
    const ConfiguredNetworkGroups &network_groups, const RunCommandParams &params);

#endif
