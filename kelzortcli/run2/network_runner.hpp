// One model of a "run2" invocation: built by create_shared on the run's virtual device and driven by run on
// its own thread, through one thread per edge or one single-thread asynchronous loop.
#ifndef KELZORTCLI_RUN2_NETWORK_RUNNER_HPP
#define KELZORTCLI_RUN2_NETWORK_RUNNER_HPP

#include "run2/edge_stop.hpp"
#include "run2/io_wrappers.hpp"
#include "run2/live_stats.hpp"
#include "run2/network_live_track.hpp"
#include "run2/network_runner_params.hpp"

#include "common/barrier.hpp"
#include "common/check.hpp"
#include "common/latency_meter.hpp"
#include "common/os/waitable.hpp"
#include "common/status_thread.hpp"

#include "kelzort/expected.hpp"
#include "kelzort/infer_model.hpp"
#include "kelzort/network_group.hpp"
#include "kelzort/qim.hpp"
#include "kelzort/vdevice.hpp"
#include "kelzort/vstream.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

using EventPtr = std::shared_ptr<kelzort::Event>;
using StatusThreadPtr = std::unique_ptr<StatusThread>;
using BarrierPtr = std::shared_ptr<kelzort::Barrier>;

// Appends a started thread; a thread the OS refuses is a failing status, not an exception.
kelzo_status start_thread(std::vector<StatusThreadPtr> &threads, const char *name,
                          std::function<kelzo_status()> function);

class NetworkRunner {
public:
    static kelzort::Expected<std::shared_ptr<NetworkRunner>> create_shared(kelzort::VDevice &vdevice,
                                                                           const NetworkRunnerParams &params);
    // The parameter's group name, else the model file's only group (2 when it has not exactly one).
    static kelzort::Expected<std::string> get_network_group_name(const NetworkRunnerParams &params,
                                                                 const kelzort::Qim &qim);

    NetworkRunner(const NetworkRunnerParams &params, const std::string &name, kelzort::VDevice &vdevice,
                  std::shared_ptr<kelzort::ConfiguredNetworkGroup> cng);
    virtual ~NetworkRunner() = default;
    NetworkRunner(const NetworkRunner &) = delete;
    NetworkRunner &operator=(const NetworkRunner &) = delete;

    // The body of the runner's thread: activation (without a scheduler), the live track, the start barrier,
    // then the inference until the shutdown event fires. A runner that fails signals the event itself, so the
    // whole run ends with it.
    kelzo_status run(EventPtr shutdown_event, LiveStats &live_stats, kelzort::Barrier &start_barrier);

    // Shuts the model down, which ends its transfers with 63; the shutdown's status.
    virtual kelzo_status stop() = 0;
    virtual kelzort::Expected<std::vector<StatusThreadPtr>> start_inference_threads(
        EventPtr shutdown_event, std::shared_ptr<NetworkLiveTrack> net_live_track) = 0;
    virtual kelzo_status run_single_thread_async_infer(EventPtr shutdown_event,
                                                       std::shared_ptr<NetworkLiveTrack> net_live_track) = 0;
    virtual std::set<std::string> get_input_names() = 0;
    virtual std::set<std::string> get_output_names() = 0;

    std::shared_ptr<kelzort::ConfiguredNetworkGroup> get_configured_network_group() { return m_cng; }
    double get_last_measured_fps() const { return m_last_measured_fps; }
    void set_last_measured_fps(double fps) { m_last_measured_fps = fps; }
    void set_overall_latency_meter(std::shared_ptr<kelzort::LatencyMeter> meter) { m_overall_latency_meter = meter; }
    void set_latency_barrier(BarrierPtr barrier) { m_latency_barrier = barrier; }
    StreamEdgeParams get_stream_params(const std::string &stream_name) const
    {
        return find_stream_edge_params(m_params.stream_params, stream_name);
    }
    const NetworkRunnerParams &get_params() const { return m_params; }

    // Statuses that end a worker quietly: success, aborted by shutdown, shutdown event first.
    static const std::vector<kelzo_status> quiet_thread_statuses;
    static bool is_quiet_status(kelzo_status status);

protected:
    // The body of run.
    kelzo_status run_model(EventPtr shutdown_event, LiveStats &live_stats, kelzort::Barrier &start_barrier);

    using VStreamsPair = std::pair<std::vector<kelzort::InputVStream>, std::vector<kelzort::OutputVStream>>;
    static kelzort::Expected<VStreamsPair> create_vstreams(kelzort::ConfiguredNetworkGroup &cng,
                                                           const std::map<std::string, kelzo_vstream_params_t> &params);

    // Per-edge loops; they end only through a failing status (63 when the group was shut down, 57 when the edges
    // were stopped without it).
    template <typename Writer>
    kelzo_status run_write(std::shared_ptr<WriterWrapper<Writer>> writer, EventPtr shutdown_event,
                           BarrierPtr latency_barrier, EdgeStop::Edge edge);
    template <typename Reader>
    kelzo_status run_read(std::shared_ptr<ReaderWrapper<Reader>> reader, EventPtr shutdown_event,
                          BarrierPtr latency_barrier, EdgeStop::Edge edge);
    kelzo_status run_write_async(std::shared_ptr<WriterWrapper<kelzort::InputStream>> writer, EventPtr shutdown_event,
                                 BarrierPtr latency_barrier, EdgeStop::Edge edge);
    kelzo_status run_read_async(std::shared_ptr<ReaderWrapper<kelzort::OutputStream>> reader, EventPtr shutdown_event,
                                BarrierPtr latency_barrier, EdgeStop::Edge edge);

    // Joins every thread in order; the last status that is not quiet, else 0.
    static kelzo_status wait_for_threads(std::vector<StatusThreadPtr> &threads);
    // Starts the thread of one edge, which runs loop(wrapper). When the wrapper could not be made or the thread
    // not started, the threads started so far are ended.
    template <typename Wrapper, typename Loop>
    kelzo_status start_edge_thread(std::vector<StatusThreadPtr> &threads, const char *name,
                                   kelzort::Expected<std::shared_ptr<Wrapper>> wrapper, Loop loop);
    // Ends threads that were started when the rest could not be: stop, open the latency barrier, join.
    void abort_threads(std::vector<StatusThreadPtr> &threads);
    // The stop of the edges whose threads are about to start. Inline, as the two below are: the single-thread
    // loops call them too, and the program's objects call one way.
    kelzo_status create_edge_stop(size_t edges_count)
    {
        m_edge_stop.reset(new (std::nothrow) EdgeStop(edges_count));
        CHECK_NOT_NULL(m_edge_stop, KELZO_OUT_OF_HOST_MEMORY);
        return KELZO_SUCCESS;
    }
    // stop(); when the group cannot be shut down, the edges stop at one frame count instead. The shutdown's
    // status.
    kelzo_status stop_edges();
    // Logs a failed shutdown of the model and gives its status.
    kelzo_status check_shutdown(kelzo_status shutdown_status) const
    {
        CHECK_SUCCESS(shutdown_status, "Failed shutting down network group '{}'", m_network_group_name);
        return KELZO_SUCCESS;
    }

    kelzort::VDevice &m_vdevice;
    NetworkRunnerParams m_params;
    std::string m_network_group_name;
    std::shared_ptr<kelzort::ConfiguredNetworkGroup> m_cng;
    std::shared_ptr<kelzort::InferModel> m_infer_model;
    std::shared_ptr<kelzort::ConfiguredInferModel> m_configured_infer_model;
    std::shared_ptr<kelzort::LatencyMeter> m_overall_latency_meter;
    BarrierPtr m_latency_barrier;
    std::shared_ptr<EdgeStop> m_edge_stop; // of the edge threads, made with them
    double m_last_measured_fps;
};

class FullSyncNetworkRunner final : public NetworkRunner {
public:
    FullSyncNetworkRunner(const NetworkRunnerParams &params, const std::string &name, kelzort::VDevice &vdevice,
                          std::vector<kelzort::InputVStream> &&input_vstreams,
                          std::vector<kelzort::OutputVStream> &&output_vstreams,
                          std::shared_ptr<kelzort::ConfiguredNetworkGroup> cng);
    ~FullSyncNetworkRunner() override;

    kelzo_status stop() override { return m_cng->shutdown(); }
    kelzort::Expected<std::vector<StatusThreadPtr>> start_inference_threads(
        EventPtr shutdown_event, std::shared_ptr<NetworkLiveTrack> net_live_track) override;
    kelzo_status run_single_thread_async_infer(EventPtr shutdown_event,
                                               std::shared_ptr<NetworkLiveTrack> net_live_track) override;
    std::set<std::string> get_input_names() override;
    std::set<std::string> get_output_names() override;

private:
    std::vector<kelzort::InputVStream> m_input_vstreams;
    std::vector<kelzort::OutputVStream> m_output_vstreams;
};

class RawNetworkRunner final : public NetworkRunner {
public:
    RawNetworkRunner(const NetworkRunnerParams &params, const std::string &name, kelzort::VDevice &vdevice,
                     kelzort::InputStreamRefVector &&input_streams, kelzort::OutputStreamRefVector &&output_streams,
                     std::shared_ptr<kelzort::ConfiguredNetworkGroup> cng);

    kelzo_status stop() override { return m_cng->shutdown(); }
    kelzort::Expected<std::vector<StatusThreadPtr>> start_inference_threads(
        EventPtr shutdown_event, std::shared_ptr<NetworkLiveTrack> net_live_track) override;
    kelzo_status run_single_thread_async_infer(EventPtr shutdown_event,
                                               std::shared_ptr<NetworkLiveTrack> net_live_track) override;
    std::set<std::string> get_input_names() override;
    std::set<std::string> get_output_names() override;

private:
    kelzort::InputStreamRefVector m_input_streams;
    kelzort::OutputStreamRefVector m_output_streams;
};

class FullAsyncNetworkRunner final : public NetworkRunner {
public:
    // Keeps a configured infer model active while it lives.
    class ConfiguredInferModelActivationGuard final {
    public:
        static kelzort::Expected<std::unique_ptr<ConfiguredInferModelActivationGuard>> create(
            std::shared_ptr<kelzort::ConfiguredInferModel> configured_infer_model);
        ConfiguredInferModelActivationGuard(std::shared_ptr<kelzort::ConfiguredInferModel> configured_infer_model,
                                            kelzo_status activation_status);
        ~ConfiguredInferModelActivationGuard();
        ConfiguredInferModelActivationGuard(const ConfiguredInferModelActivationGuard &) = delete;
        ConfiguredInferModelActivationGuard &operator=(const ConfiguredInferModelActivationGuard &) = delete;

    private:
        std::shared_ptr<kelzort::ConfiguredInferModel> m_configured_infer_model;
        kelzo_status m_activation_status;
    };

    static kelzort::Expected<std::shared_ptr<FullAsyncNetworkRunner>> create_shared(kelzort::VDevice &vdevice,
                                                                                    NetworkRunnerParams params);

    FullAsyncNetworkRunner(const NetworkRunnerParams &params, const std::string &name, kelzort::VDevice &vdevice,
                           std::shared_ptr<kelzort::InferModel> infer_model,
                           std::shared_ptr<kelzort::ConfiguredInferModel> configured_infer_model);

    // Ends the jobs in flight and the loop's waits; the loop shuts the model down itself when it ends first.
    kelzo_status stop() override { return m_configured_infer_model->shutdown(); }
    kelzort::Expected<std::vector<StatusThreadPtr>> start_inference_threads(
        EventPtr shutdown_event, std::shared_ptr<NetworkLiveTrack> net_live_track) override;
    kelzo_status run_single_thread_async_infer(EventPtr shutdown_event,
                                               std::shared_ptr<NetworkLiveTrack> net_live_track) override;
    std::set<std::string> get_input_names() override
    {
        const auto &names = m_infer_model->get_input_names();
        return std::set<std::string>(names.begin(), names.end());
    }
    std::set<std::string> get_output_names() override
    {
        const auto &names = m_infer_model->get_output_names();
        return std::set<std::string>(names.begin(), names.end());
    }

private:
    // What the jobs of one run report to: the first failure, the latency meter, the live track.
    struct JobsOutcome {
        std::atomic<kelzo_status> status{KELZO_SUCCESS};
        kelzort::LatencyMeter *meter = nullptr;
        NetworkLiveTrack *track = nullptr;
    };
    kelzort::Expected<kelzort::AsyncInferJob> create_infer_job(const kelzort::ConfiguredInferModel::Bindings &bindings,
                                                               JobsOutcome &outcome, FramerateThrottle &throttle);
};

#endif
