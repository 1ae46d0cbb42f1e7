/*
 * Provides the live display track for one network. It counts completed inferences from
 * `start_impl` on, and its frame rate is that count divided by the seconds since the start; every
 * computation is stored as the last measured rate. Hardware latency comes from the configured
 * network group, or else from the configured infer model, and overall latency comes from an
 * optional meter. A class-wide maximum name length, raised under its mutex by each constructor,
 * pads the names so the columns line up.
 */
#include "run2/network_live_track.hpp"

#include "run/inference_result.hpp"

#include "common/utf8_text.hpp"

#include <fmt/format.h>

#include <algorithm>

// Shared by all tracks; it only ever grows.
size_t NetworkLiveTrack::max_name_length = 0;
std::mutex NetworkLiveTrack::max_name_length_mutex;

namespace {

int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

NetworkLiveTrack::NetworkLiveTrack(const std::string &name, std::shared_ptr<kelzort::ConfiguredNetworkGroup> cng,
                                   std::shared_ptr<kelzort::ConfiguredInferModel> configured_infer_model,
                                   std::shared_ptr<kelzort::LatencyMeter> overall_latency_meter, bool measure_fps,
                                   const std::string &qim_path)
    : m_name(name), m_count(0), m_start_time_ns(0), m_cng(std::move(cng)),
      m_configured_infer_model(std::move(configured_infer_model)),
      m_overall_latency_meter(std::move(overall_latency_meter)), m_measure_fps(measure_fps), m_qim_path(qim_path),
      m_last_measured_fps(0.0), m_counting(false)
{
    std::lock_guard<std::mutex> lock(max_name_length_mutex);
    // For example, with the names "a" and "resnet" the maximum becomes 6, and "a" is padded with 5
    // spaces.
    max_name_length = std::max(max_name_length, name.size());
}

kelzo_status NetworkLiveTrack::start_impl()
{
    // The start time is set before counting is switched on, and calls to `progress` made before
    // this point are not counted.
    m_start_time_ns = now_ns();
    m_count.exchange(0);
    m_counting = true;
    return KELZO_SUCCESS;
}

void NetworkLiveTrack::progress()
{
    if (m_counting) {
        m_count.fetch_add(1);
    }
}

double NetworkLiveTrack::get_fps()
{
    // For example, 300 inferences in 2.5 s give 120 fps; zero elapsed time gives 0 instead of a
    // division by zero.
    const double seconds = static_cast<double>(now_ns() - m_start_time_ns.load()) / 1e9;
    const double fps = (seconds > 0) ? (static_cast<double>(m_count.load()) / seconds) : 0.0;
    m_last_measured_fps = fps;
    return fps;
}

kelzort::Expected<double> NetworkLiveTrack::get_last_measured_fps()
{
    // Measured now: the display may not have redrawn since the run's last second.
    if (m_measure_fps && m_counting) {
        return get_fps();
    }
    return m_last_measured_fps.load();
}

// Prefers the configured network group. When neither source exists the result is
// KELZO_NOT_AVAILABLE, and the text then shows no latency field.
kelzort::Expected<kelzort::LatencyMeasurementResult> NetworkLiveTrack::hw_latency()
{
    if (nullptr != m_cng) {
        return m_cng->get_latency_measurement();
    }
    if (nullptr != m_configured_infer_model) {
        return m_configured_infer_model->get_hw_latency_measurement();
    }
    return KELZO_NOT_AVAILABLE;
}

uint32_t NetworkLiveTrack::push_text_impl(std::stringstream &stream)
{
    // std::min keeps the subtraction from wrapping if a name were longer than the recorded
    // maximum.
    const size_t padding = max_name_length - std::min(max_name_length, m_name.size());
    stream << fmt::format("{}:", m_name) << std::string(padding, ' ');
    bool first = true;
    // The first field gets a single space and later ones " | ", for example "net: fps: 30.00 | hw
    // latency: 4.10 ms".
    auto prefix = [&first]() {
        const char *text = first ? " " : " | ";
        first = false;
        return text;
    };

    if (m_measure_fps) {
        stream << fmt::format("{}fps: {:.2f}", prefix(), get_fps());
    }

    const auto latency = hw_latency();
    if (latency) {
        stream << fmt::format("{}hw latency: {:.2f} ms", prefix(), latency_to_ms(latency->avg_hw_latency));
    } else if (KELZO_NOT_AVAILABLE != latency.status()) {
        stream << fmt::format("{}hw latency: NaN (err)", prefix());
    }

    if (nullptr != m_overall_latency_meter) {
        const auto overall = m_overall_latency_meter->get_latency(false);
        if (overall) {
            stream << fmt::format("{}overall latency: {:.2f} ms", prefix(), latency_to_ms(*overall));
        }
    }
    stream << "\n";
    return 1;
}

void NetworkLiveTrack::push_json_impl(nlohmann::ordered_json &json)
{
    nlohmann::ordered_json network;
    network["name"] = m_name;
    // The JSON library refuses text that is not UTF-8: a path of other bytes is written with them replaced.
    network["full_qim_path"] = kelzort::valid_utf8(m_qim_path);
    if (m_measure_fps) {
        // FPS is written as a string with six decimals, while latencies are numbers. This call
        // also updates the last measured rate.
        network["FPS"] = fmt::format("{:f}", get_fps());
    }
    const auto latency = hw_latency();
    if (latency) {
        network["hw_latency"] = latency_to_ms(latency->avg_hw_latency);
    }
    if (nullptr != m_overall_latency_meter) {
        const auto overall = m_overall_latency_meter->get_latency(false);
        if (overall) {
            network["overall_latency"] = latency_to_ms(*overall);
        }
    }
    if (!json["network_groups"].is_array()) {
        json["network_groups"] = nlohmann::ordered_json::array();
    }
    json["network_groups"].push_back(std::move(network));
}
