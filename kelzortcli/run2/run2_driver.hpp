// The spine of "run2": the virtual device, one timed run of every model (repeated over batch sizes when the
// firmware's action lists are collected), the live display and the statistics file.
#ifndef KELZORTCLI_RUN2_RUN2_DRIVER_HPP
#define KELZORTCLI_RUN2_RUN2_DRIVER_HPP

#include "run2/network_runner.hpp"
#include "run2/network_runner_params.hpp"

#include "kelzort/device.hpp"
#include "kelzort/expected.hpp"
#include "kelzort/vdevice.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

// Scheduling-algorithm value before the command line settled it.
constexpr int32_t SCHEDULING_ALGORITHM_NOT_GIVEN = std::numeric_limits<int32_t>::max();

// The settings of the whole command, as the command line leaves them.
struct Run2Params {
    std::vector<NetworkRunnerParams> network_params;
    uint32_t time_to_run = 5;
    InferenceMode mode = InferenceMode::FULL_SYNC;
    int32_t scheduling_algorithm = SCHEDULING_ALGORITHM_NOT_GIVEN;
    std::string stats_json_path;
    std::vector<std::string> device_ids;
    uint32_t device_count = 1;
    std::string group_id = "UNIQUE";
    bool multi_process_service = false;
    bool measure_hw_latency = false;
    bool measure_overall_latency = false;
    bool measure_power = false;
    bool measure_current = false;
    bool measure_temp = false;
    bool collect_runtime_data = false;
    std::string runtime_data_output_path;
};

class Run2Driver final {
public:
    Run2Driver() = delete;

    static kelzo_status execute(Run2Params &params);
    static kelzort::Expected<std::unique_ptr<kelzort::VDevice>> create_vdevice(const Run2Params &params);
    static kelzort::Expected<std::vector<std::shared_ptr<NetworkRunner>>> init_and_run_net_runners(
        const Run2Params &params, kelzort::VDevice &vdevice);
    // The one physical device behind the virtual device (6 when there are several).
    static kelzort::Expected<std::reference_wrapper<kelzort::Device>> get_single_physical_device(
        kelzort::VDevice &vdevice);
};

#endif
