/*
 * Collects display tracks by level and, once started, runs a printer thread that redraws every
 * started track each interval, erasing the previous block of lines first. A track starts either in
 * start() or, when added while running, in add(). stop ends the printer, and finish prints one
 * last block. dump_stats stops printing and writes the started tracks as JSON. TimerLiveTrack
 * draws a progress bar against a fixed duration.
 */
#include "run2/live_stats.hpp"

#include "json_output.hpp"

#include "common/check.hpp"
#include "common/os/os_waitable.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <new>

// m_started is set only when start_impl succeeds, so a track that failed to start is left out of
// both print and dump_stats.
kelzo_status LiveStats::Track::start()
{
    CHECK_SUCCESS(start_impl());
    m_started = true;
    return KELZO_SUCCESS;
}

// This is the default for tracks that measure no rate. get_last_measured_fps_per_network_group
// fails on the first such track.
kelzort::Expected<double> LiveStats::Track::get_last_measured_fps() { return KELZO_NOT_AVAILABLE; }

kelzort::Expected<std::unique_ptr<LiveStats>> LiveStats::create(std::chrono::milliseconds interval)
{
    TRY(stop_event, kelzort::Event::create_shared(kelzort::Event::State::not_signalled));
    std::unique_ptr<LiveStats> live_stats(new (std::nothrow) LiveStats(interval, std::move(stop_event)));
    CHECK_NOT_NULL(live_stats, KELZO_OUT_OF_HOST_MEMORY);
    return live_stats;
}

LiveStats::LiveStats(std::chrono::milliseconds interval, std::shared_ptr<kelzort::Event> stop_event)
    : m_running(false), m_interval(interval), m_stop_event(std::move(stop_event)), m_last_lines_count(0),
      m_finished(false)
{}

LiveStats::~LiveStats() { finish(); }

// The m_finished guard keeps the destructor from printing a second final block after an explicit
// finish.
void LiveStats::finish()
{
    if (m_finished) {
        return;
    }
    m_finished = true;
    stop();
    print();
}

void LiveStats::add(std::shared_ptr<Track> track, uint8_t level)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // m_running is read under the same mutex that start() holds while setting it and starting the
    // listed tracks, so each added track gets started exactly once: either by that loop or here.
    if (m_running) {
        // A runner that registers late (another one failed and opened the start barrier) still shows.
        (void)track->start();
    }
    m_tracks[level].emplace_back(std::move(track));
}

kelzo_status LiveStats::start()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_running = true;
        for (auto &level : m_tracks) {
            for (auto &track : level.second) {
                // A failing track returns here before the printer thread exists, and the tracks
                // already started stay started.
                CHECK_SUCCESS(track->start());
            }
        }
    }

    // The thread prints once at once, then once more each time the wait times out, and it exits as
    // soon as the stop event is signalled.
    m_thread = std::thread([this]() {
        kelzort::os::set_current_thread_name("LIVE_PRINTER");
        print();
        while (KELZO_TIMEOUT == m_stop_event->wait(m_interval)) {
            print();
        }
    });
    return KELZO_SUCCESS;
}

void LiveStats::stop()
{
    // This is a no-op unless start() ran, so finish, dump_stats and the destructor can all call
    // it.
    if (!m_running) {
        return;
    }
    (void)m_stop_event->signal();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_running = false;
}

void LiveStats::print()
{
    // The text is gathered under the lock and written outside it, so terminal output never holds
    // up add().
    std::stringstream stream;
    uint32_t lines_count = 0;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (auto &level : m_tracks) {
            for (auto &track : level.second) {
                if (track->is_started()) {
                    lines_count += track->push_text_impl(stream);
                }
            }
        }
    }
    // Erasing as many lines as the last print pushed lets the block redraw in place.
    CliCommon::clear_lines(m_last_lines_count);
    std::cout << stream.str() << std::flush;
    m_last_lines_count = lines_count;
}

kelzo_status LiveStats::dump_stats(const std::string &json_path, const std::string &inference_mode)
{
    // Stopping first ensures the printer thread is joined before the tracks are read for the JSON.
    stop();

    TRY(time, CliCommon::current_time_to_string());
    nlohmann::ordered_json json;
    json["time"] = time;
    json["inference_mode"] = inference_mode;
    json["network_groups"] = nlohmann::ordered_json::array();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (auto &level : m_tracks) {
            for (auto &track : level.second) {
                if (track->is_started()) {
                    track->push_json_impl(json);
                }
            }
        }
    }

    return write_json_file(json, json_path, 4, KELZO_FILE_OPERATION_FAILURE);
}

kelzort::Expected<std::vector<double>> LiveStats::get_last_measured_fps_per_network_group()
{
    // Level 1 holds the per-network tracks. If there is no such level, or it is empty, the call
    // fails with KELZO_NOT_AVAILABLE.
    static const uint8_t NETWORK_STATS_LEVEL = 1;

    std::unique_lock<std::mutex> lock(m_mutex);
    const auto networks = m_tracks.find(NETWORK_STATS_LEVEL);
    CHECK((m_tracks.end() != networks) && !networks->second.empty(), KELZO_NOT_AVAILABLE);

    std::vector<double> fps_per_network;
    for (auto &track : networks->second) {
        TRY(fps, track->get_last_measured_fps());
        fps_per_network.push_back(fps);
    }
    return fps_per_network;
}

TimerLiveTrack::TimerLiveTrack(std::chrono::milliseconds duration) : m_duration(duration), m_start_time() {}

kelzo_status TimerLiveTrack::start_impl()
{
    m_start_time = std::chrono::steady_clock::now();
    return KELZO_SUCCESS;
}

uint32_t TimerLiveTrack::push_text_impl(std::stringstream &stream)
{
    static const int64_t BAR_WIDTH = 20;

    const int64_t elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_start_time).count();
    // A zero duration cannot come from the command line; it reads as already over.
    const int64_t total = std::max<int64_t>(1, std::chrono::nanoseconds(m_duration).count());
    // For example, with a 10 s duration and 2.5 s elapsed: bar = 2.5e9*20/1e10 = 5, percent = 25,
    // and the remaining time rounds 7.5 s to 8. The bar is at least 1, so the '>' always shows,
    // and past the end the bar caps at 20, the percent at 100 and the remaining time at 0.
    const int64_t bar = std::min(BAR_WIDTH, std::max<int64_t>(1, elapsed * BAR_WIDTH / total));
    const int64_t percent = std::min<int64_t>(100, elapsed * 100 / total);
    const auto remaining =
        std::max<int64_t>(0, static_cast<int64_t>(std::llround(static_cast<double>(total - elapsed) / 1e9)));
    // The '>' is right-aligned in a field of bar characters filled with '=', then padded with
    // spaces to BAR_WIDTH. A bar of 5 gives "====>" followed by 15 spaces.
    stream << fmt::format("[{:=>{}}{:{}}] {:>3}% {}\n", '>', bar, "", BAR_WIDTH - bar, percent,
                          CliCommon::duration_to_string(remaining));
    return 1;
}

void TimerLiveTrack::push_json_impl(nlohmann::ordered_json &json)
{
    // The duration is rounded to whole seconds before formatting, so 1500 ms prints as "2.00
    // seconds".
    json["time_to_run"] = fmt::format("{:.2f} seconds", std::round(static_cast<double>(m_duration.count()) / 1000.0));
}
