// The live console display of "run2": tracks by level, redrawn in place by a printer thread, and the final
// statistics as a JSON file.
#ifndef KELZORTCLI_RUN2_LIVE_STATS_HPP
#define KELZORTCLI_RUN2_LIVE_STATS_HPP

#include "cli_common.hpp"
#include "common/os/waitable.hpp"

#include "kelzort/expected.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class LiveStats final {
public:
    class Track {
    public:
        Track() = default;
        virtual ~Track() = default;
        Track(const Track &) = delete;
        Track &operator=(const Track &) = delete;

        // Runs start_impl; a failure is logged and returned.
        kelzo_status start();
        bool is_started() const { return m_started; }

        // 65 (not available) unless the track measures a frame rate.
        virtual kelzort::Expected<double> get_last_measured_fps();
        virtual kelzo_status start_impl() = 0;
        // Appends the track's display text; returns how many lines it wrote.
        virtual uint32_t push_text_impl(std::stringstream &stream) = 0;
        virtual void push_json_impl(nlohmann::ordered_json &json) = 0;

    private:
        bool m_started = false;
    };

    // Status 8 when the stop event cannot be made.
    static kelzort::Expected<std::unique_ptr<LiveStats>> create(std::chrono::milliseconds interval);
    // Calls finish().
    ~LiveStats();
    LiveStats(const LiveStats &) = delete;
    LiveStats &operator=(const LiveStats &) = delete;

    // A track added while the display runs is started at once.
    void add(std::shared_ptr<Track> track, uint8_t level);
    // Starts every track, then the printer thread.
    kelzo_status start();
    void stop();
    void print();
    // Stops the display and prints it one last time, once; later calls do nothing.
    void finish();
    // Stops the display and writes the statistics; 14 when the file cannot be written.
    kelzo_status dump_stats(const std::string &json_path, const std::string &inference_mode);
    // The last frame rate of each network track (level 1), in the order they were added.
    kelzort::Expected<std::vector<double>> get_last_measured_fps_per_network_group();

private:
    LiveStats(std::chrono::milliseconds interval, std::shared_ptr<kelzort::Event> stop_event);

    bool m_running;
    std::chrono::milliseconds m_interval;
    std::shared_ptr<kelzort::Event> m_stop_event;
    std::map<uint8_t, std::vector<std::shared_ptr<Track>>> m_tracks;
    std::thread m_thread;
    std::mutex m_mutex; // over m_tracks and the tracks' started flags
    uint32_t m_last_lines_count;
    bool m_finished;
    ConsoleModeGuard m_console_mode_guard;
};

// The progress bar over the time to run.
class TimerLiveTrack final : public LiveStats::Track {
public:
    explicit TimerLiveTrack(std::chrono::milliseconds duration);

    kelzo_status start_impl() override;
    uint32_t push_text_impl(std::stringstream &stream) override;
    void push_json_impl(nlohmann::ordered_json &json) override;

private:
    std::chrono::milliseconds m_duration;
    std::chrono::steady_clock::time_point m_start_time;
};

#endif
