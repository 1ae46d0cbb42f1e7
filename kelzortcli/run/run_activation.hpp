// One run on configured network groups: activation, the power and temperature measurements around the
// inference, and their results put into the run's result.
#ifndef KELZORTCLI_RUN_ACTIVATION_HPP
#define KELZORTCLI_RUN_ACTIVATION_HPP

#include "run/inference_result.hpp"
#include "run/run_dataset.hpp"
#include "run/run_params.hpp"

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
