// The streaming engine: one worker per network of every network group, each with one sender per input and
// one receiver per output, over raw streams (hw_only) or virtual streams (streaming).
#ifndef KELZORTCLI_RUN_STREAMING_HPP
#define KELZORTCLI_RUN_STREAMING_HPP

#include "run/inference_result.hpp"
#include "run/run_dataset.hpp"
#include "run/run_params.hpp"

#include "kelzort/expected.hpp"

kelzort::Expected<InferResult> run_inference(const ConfiguredNetworkGroups &network_groups,
                                             const InputDataset &input_buffers, const RunCommandParams &params);

#endif
