// Progress lines of a run: one line per network, rewritten about once a refresh period by its own thread.
#ifndef KELZORTCLI_INFERENCE_PROGRESS_HPP
#define KELZORTCLI_INFERENCE_PROGRESS_HPP

#include "run/run_params.hpp"

#include "common/os/waitable.hpp"
#include "kelzort/expected.hpp"
#include "kelzort/network_group.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class NetworkProgressBar final {
public:
    NetworkProgressBar(std::shared_ptr<kelzort::ConfiguredNetworkGroup> configured_network_group,
                       const RunCommandParams &params, const std::string &network_name);

    // Relaxed order is enough, because only the count is read and it orders no other data.
    void make_progress() { m_frames_done.fetch_add(1, std::memory_order_relaxed); }
    std::string get_progress_text() const;

private:
    const std::string m_network_name;
    std::shared_ptr<kelzort::ConfiguredNetworkGroup> m_configured_network_group;
    // A copy of the parameters, so the bar does not depend on the caller's object staying alive.
    const RunCommandParams m_params;
    // Written by the inference threads and read by the print thread.
    std::atomic<uint32_t> m_frames_done;
    const std::chrono::steady_clock::time_point m_start_time;
};

// Each bar is shared between the caller, which reports frames through it, and this object, which
// prints it.
class InferProgress final {
public:
    static kelzort::Expected<std::shared_ptr<InferProgress>> create(const RunCommandParams &params,
                                                                    std::chrono::milliseconds refresh_period);
    // Public, but create is the path that reports a failed event creation. A caller using this
    // directly must check `status` before calling start.
    InferProgress(const RunCommandParams &params, std::chrono::milliseconds refresh_period, kelzo_status &status);
    InferProgress(const InferProgress &) = delete;
    InferProgress &operator=(const InferProgress &) = delete;
    ~InferProgress();

    kelzort::Expected<std::shared_ptr<NetworkProgressBar>> create_network_progress_bar(
        std::shared_ptr<kelzort::ConfiguredNetworkGroup> network_group, const std::string &network_name);
    // Call at most once per object; assigning to a thread that is still joinable would terminate
    // the program.
    void start();
    // Stops the display; with print_final the last lines stay on the screen.
    void finish(bool print_final = true);

private:
    void progress_thread_main();
    void print_progress(bool clear);
    void stop_thread();

    const RunCommandParams m_params;
    const std::chrono::milliseconds m_refresh_period;
    std::vector<std::shared_ptr<NetworkProgressBar>> m_networks_progress;
    std::shared_ptr<kelzort::Event> m_stop_event;
    std::thread m_print_thread;
    std::mutex m_mutex;
    // Set by finish, so that the destructor does not stop the thread a second time.
    std::atomic<bool> m_finished;
};

#endif
