/*
 * Draws the live progress of a run. Each NetworkProgressBar counts finished frames in an atomic
 * and formats one status line, and InferProgress owns the bars and a printing thread. start
 * launches that thread, which prints every bar, clears the lines and then waits on the stop event
 * for one refresh period before printing again. finish signals the event, joins the thread and can
 * print the lines once more without clearing them, so they stay. The mutex guards the bar list,
 * since bars may be added while the thread is printing.
 */
#include "run/inference_progress.hpp"

#include "cli_common.hpp"
#include "run/inference_result.hpp"

#include "common/check.hpp"
#include "common/os/os_waitable.hpp"

#include <spdlog/spdlog.h>

#include <cmath>
#include <iomanip>
#include <iostream>
#include <new>
#include <sstream>

NetworkProgressBar::NetworkProgressBar(std::shared_ptr<kelzort::ConfiguredNetworkGroup> configured_network_group,
                                       const RunCommandParams &params, const std::string &network_name)
    : m_network_name(network_name), m_configured_network_group(std::move(configured_network_group)), m_params(params),
      m_frames_done(0), m_start_time(std::chrono::steady_clock::now())
{}

std::string NetworkProgressBar::get_progress_text() const
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(2);

    // Elapsed time in seconds, with nanosecond resolution, measured from when the bar was built.
    const double elapsed = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                   std::chrono::steady_clock::now() - m_start_time)
                                                   .count()) /
                           1e9;
    // One atomic read, so the percentage, the count and the FPS shown all use the same value even
    // while make_progress runs on other threads.
    const uint32_t done = m_frames_done.load();
    const double fps = (elapsed > 0) ? (static_cast<double>(done) / elapsed) : 0.0;

    uint64_t percent = 0;
    int64_t remaining = 0;
    // A timed run measures progress against time_to_run, treated here as seconds. For example, 10
    // s with 2.5 s elapsed gives 25%, and round(7.5) gives an ETA of 8 s; once time is up the
    // percentage stays at 100 and the ETA at 0.
    if (0 != m_params.time_to_run) {
        percent = std::min<uint64_t>(100, static_cast<uint64_t>(elapsed * 100 / m_params.time_to_run));
        const double left = std::round(static_cast<double>(m_params.time_to_run) - elapsed);
        remaining = (left > 0) ? static_cast<int64_t>(left) : 0;
    } else {
        // A frame-count run measures progress against frames_count. For example, 250 of 1000
        // frames at 50 FPS gives 25% and an ETA of 750 / 50 = 15 s. With no FPS yet, or all frames
        // done, the ETA stays 0.
        percent = (0 == m_params.frames_count) ? 0 : (static_cast<uint64_t>(done) * 100 / m_params.frames_count);
        if ((fps > 0) && (done < m_params.frames_count)) {
            remaining = static_cast<int64_t>(static_cast<double>(m_params.frames_count - done) / fps);
        }
    }

    text << "Network " << m_network_name << ": " << percent << "% | " << done;
    if (0 == m_params.time_to_run) {
        text << "/" << m_params.frames_count;
    }
    // When latency is measured, the line shows the group's average HW latency in place of FPS. A
    // failed query or a non-positive value prints NaN.
    if (m_params.measure_latency) {
        const auto latency = m_configured_network_group->get_network_latency_measurement(m_network_name);
        const double latency_ms = latency ? latency_to_ms(latency->avg_hw_latency) : 0.0;
        if (latency_ms > 0) {
            text << " | HW Latency: " << latency_ms << " ms";
        } else {
            text << " | HW Latency: NaN";
        }
    } else {
        text << " | FPS: " << fps;
    }
    text << " | ETA: " << CliCommon::duration_to_string(remaining);
    return text.str();
}

kelzort::Expected<std::shared_ptr<InferProgress>> InferProgress::create(const RunCommandParams &params,
                                                                        std::chrono::milliseconds refresh_period)
{
    kelzo_status status = KELZO_UNINITIALIZED;
    // Built with nothrow new, so a failed allocation yields KELZO_OUT_OF_HOST_MEMORY instead of an
    // exception. A failure inside the constructor comes back through `status`.
    auto progress = std::shared_ptr<InferProgress>(new (std::nothrow) InferProgress(params, refresh_period, status));
    CHECK(nullptr != progress, KELZO_OUT_OF_HOST_MEMORY);
    if (KELZO_SUCCESS != status) {
        return status;
    }
    return progress;
}

InferProgress::InferProgress(const RunCommandParams &params, std::chrono::milliseconds refresh_period,
                             kelzo_status &status)
    : m_params(params), m_refresh_period(refresh_period), m_finished(false)
{
    auto event = kelzort::Event::create_shared(kelzort::Event::State::not_signalled);
    if (!event) {
        spdlog::error("Failed to create event for progress bar");
        status = event.status();
        return;
    }
    // Stays null when creation fails; stop_thread checks for that before signalling.
    m_stop_event = event.release();
    status = KELZO_SUCCESS;
}

InferProgress::~InferProgress()
{
    // A std::thread that is still joinable when destroyed terminates the program, so an unfinished
    // display is stopped here, without a final print.
    if (!m_finished) {
        stop_thread();
        m_finished = true;
    }
}

kelzort::Expected<std::shared_ptr<NetworkProgressBar>> InferProgress::create_network_progress_bar(
    std::shared_ptr<kelzort::ConfiguredNetworkGroup> network_group, const std::string &network_name)
{
    auto network_progress_ber = std::shared_ptr<NetworkProgressBar>(
        new (std::nothrow) NetworkProgressBar(std::move(network_group), m_params, network_name));
    CHECK_NOT_NULL(network_progress_ber, KELZO_OUT_OF_HOST_MEMORY);
    // The print thread walks this list under the same mutex, so a bar can be added after start.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_networks_progress.push_back(network_progress_ber);
    return network_progress_ber;
}

void InferProgress::start()
{
    m_print_thread = std::thread([this]() { progress_thread_main(); });
}

void InferProgress::stop_thread()
{
    // Signal first: the thread only leaves its loop when the wait returns something other than a
    // timeout, so joining without the signal would block forever.
    if (m_stop_event) {
        (void)m_stop_event->signal();
    }
    if (m_print_thread.joinable()) {
        m_print_thread.join();
    }
}

void InferProgress::finish(bool print_final)
{
    stop_thread();
    // The loop's last print has already cleared its lines. This print does not clear, so the final
    // state stays on screen.
    if (print_final) {
        print_progress(false);
    }
    m_finished = true;
}

void InferProgress::progress_thread_main()
{
    kelzort::os::set_current_thread_name("PROGRESS_BAR");
    while (true) {
        // Printing comes before the first wait, so the lines appear as soon as the thread starts.
        print_progress(true);
        // A signal or a wait error both end the loop. Only a timeout goes on to print again.
        if (KELZO_TIMEOUT != m_stop_event->wait(m_refresh_period)) {
            break;
        }
    }
}

void InferProgress::print_progress(bool clear)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &bar : m_networks_progress) {
        std::cout << bar->get_progress_text() << std::endl;
    }
    if (clear) {
        // Clears as many lines as were just printed, one per bar.
        CliCommon::clear_lines(m_networks_progress.size());
    }
}
