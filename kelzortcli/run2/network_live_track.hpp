// One model's line of the live display: its frame rate and latencies.
#ifndef KELZORTCLI_RUN2_NETWORK_LIVE_TRACK_HPP
#define KELZORTCLI_RUN2_NETWORK_LIVE_TRACK_HPP

#include "run2/live_stats.hpp"

#include "common/latency_meter.hpp"

#include "kelzort/infer_model.hpp"
#include "kelzort/network_group.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

class NetworkLiveTrack final : public LiveStats::Track {
public:
    // qim_path is borrowed: the runner that owns it outlives the track's use.
    NetworkLiveTrack(const std::string &name, std::shared_ptr<kelzort::ConfiguredNetworkGroup> cng,
                     std::shared_ptr<kelzort::ConfiguredInferModel> configured_infer_model,
                     std::shared_ptr<kelzort::LatencyMeter> overall_latency_meter, bool measure_fps,
                     const std::string &qim_path);

    kelzo_status start_impl() override;
    uint32_t push_text_impl(std::stringstream &stream) override;
    void push_json_impl(nlohmann::ordered_json &json) override;
    kelzort::Expected<double> get_last_measured_fps() override;

    // One frame received or one job completed; safe from any thread. Counts only once started.
    void progress();
    // Frames since the start per second; kept as the last measured frame rate.
    double get_fps();

private:
    kelzort::Expected<kelzort::LatencyMeasurementResult> hw_latency();

    static size_t max_name_length;
    static std::mutex max_name_length_mutex;

    std::string m_name;
    std::atomic<uint32_t> m_count;
    std::atomic<int64_t> m_start_time_ns;
    std::shared_ptr<kelzort::ConfiguredNetworkGroup> m_cng;
    std::shared_ptr<kelzort::ConfiguredInferModel> m_configured_infer_model;
    std::shared_ptr<kelzort::LatencyMeter> m_overall_latency_meter;
    bool m_measure_fps;
    const std::string &m_qim_path;
    std::atomic<double> m_last_measured_fps;
    std::atomic<bool> m_counting;
};

#endif
