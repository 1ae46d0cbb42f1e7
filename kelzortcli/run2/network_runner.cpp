// The runner classes, and running one: activation, its live track, the start barrier, and its edge threads or
// single-thread loop.
#include "run2/network_runner.hpp"

#include "common/check.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace {

// Display level that run_model registers this runner's live track at in the shared LiveStats.
constexpr uint8_t NETWORK_STATS_LEVEL = 1;

// Works on vectors of reference wrappers, hence the get(); the std::set drops repeated names and
// returns them sorted.
template <typename StreamRefs>
std::set<std::string> stream_names(const StreamRefs &streams)
{
    std::set<std::string> names;
    for (const auto &stream : streams) {
        names.insert(stream.get().get_info().name);
    }
    return names;
}

} // namespace

// A worker ending with one of these did not fail: it finished, or it was cut off by a shutdown
// that was already under way.
const std::vector<kelzo_status> NetworkRunner::quiet_thread_statuses{KELZO_SUCCESS, KELZO_STREAM_ABORT,
                                                                     KELZO_SHUTDOWN_EVENT_SIGNALED};

// Linear search over the three quiet statuses; any status not listed counts as a failure in run
// and wait_for_threads.
bool NetworkRunner::is_quiet_status(kelzo_status status)
{
    return quiet_thread_statuses.end() != std::find(quiet_thread_statuses.begin(), quiet_thread_statuses.end(), status);
}

// The measured frame rate starts at 0.0, so get_last_measured_fps reads 0.0 before any run has set
// it.
NetworkRunner::NetworkRunner(const NetworkRunnerParams &params, const std::string &name, kelzort::VDevice &vdevice,
                             std::shared_ptr<kelzort::ConfiguredNetworkGroup> cng)
    : m_vdevice(vdevice), m_params(params), m_network_group_name(name), m_cng(std::move(cng)), m_last_measured_fps(0.0)
{}

FullSyncNetworkRunner::FullSyncNetworkRunner(const NetworkRunnerParams &params, const std::string &name,
                                             kelzort::VDevice &vdevice,
                                             std::vector<kelzort::InputVStream> &&input_vstreams,
                                             std::vector<kelzort::OutputVStream> &&output_vstreams,
                                             std::shared_ptr<kelzort::ConfiguredNetworkGroup> cng)
    : NetworkRunner(params, name, vdevice, std::move(cng)), m_input_vstreams(std::move(input_vstreams)),
      m_output_vstreams(std::move(output_vstreams))
{}

FullSyncNetworkRunner::~FullSyncNetworkRunner()
{
    // Outputs go first, then inputs, while the group is still held.
    m_output_vstreams.clear();
    m_input_vstreams.clear();
}

RawNetworkRunner::RawNetworkRunner(const NetworkRunnerParams &params, const std::string &name,
                                   kelzort::VDevice &vdevice, kelzort::InputStreamRefVector &&input_streams,
                                   kelzort::OutputStreamRefVector &&output_streams,
                                   std::shared_ptr<kelzort::ConfiguredNetworkGroup> cng)
    : NetworkRunner(params, name, vdevice, std::move(cng)), m_input_streams(std::move(input_streams)),
      m_output_streams(std::move(output_streams))
{}

// No configured network group is passed, so m_cng stays null: run_model then skips activation, and
// stop goes through the configured infer model instead.
FullAsyncNetworkRunner::FullAsyncNetworkRunner(const NetworkRunnerParams &params, const std::string &name,
                                               kelzort::VDevice &vdevice,
                                               std::shared_ptr<kelzort::InferModel> infer_model,
                                               std::shared_ptr<kelzort::ConfiguredInferModel> configured_infer_model)
    : NetworkRunner(params, name, vdevice, nullptr)
{
    m_infer_model = std::move(infer_model);
    m_configured_infer_model = std::move(configured_infer_model);
}

std::set<std::string> FullSyncNetworkRunner::get_input_names()
{
    std::set<std::string> names;
    for (const auto &vstream : m_input_vstreams) {
        names.insert(vstream.name());
    }
    return names;
}

std::set<std::string> FullSyncNetworkRunner::get_output_names()
{
    std::set<std::string> names;
    for (const auto &vstream : m_output_vstreams) {
        names.insert(vstream.name());
    }
    return names;
}

std::set<std::string> RawNetworkRunner::get_input_names() { return stream_names(m_input_streams); }

std::set<std::string> RawNetworkRunner::get_output_names() { return stream_names(m_output_streams); }

// Thread creation reports a refusal as std::system_error; it is caught here and turned into
// KELZO_INTERNAL_FAILURE, so callers only ever see statuses. On failure the vector is left as it
// was.
kelzo_status start_thread(std::vector<StatusThreadPtr> &threads, const char *name,
                          std::function<kelzo_status()> function)
{
    try {
        threads.emplace_back(std::make_unique<StatusThread>(name, std::move(function)));
    } catch (const std::system_error &e) {
        CHECK(false, KELZO_INTERNAL_FAILURE, "Failed starting thread {}: {}", name, e.what());
    }
    return KELZO_SUCCESS;
}

// Quiet statuses do not signal the event, because they come from a run that is already ending. Any
// other status does, so sibling runners waiting on the same event stop too.
kelzo_status NetworkRunner::run(EventPtr shutdown_event, LiveStats &live_stats, kelzort::Barrier &start_barrier)
{
    const auto status = run_model(shutdown_event, live_stats, start_barrier);
    if (!is_quiet_status(status)) {
        // However it fails, also before its edges started, the whole run ends with it.
        (void)shutdown_event->signal();
    }
    return status;
}

// The activated group is held in a local, so it stays active until run_model returns, which is
// after every edge thread has been joined.
kelzo_status NetworkRunner::run_model(EventPtr shutdown_event, LiveStats &live_stats, kelzort::Barrier &start_barrier)
{
    std::unique_ptr<kelzort::ActivatedNetworkGroup> activated_network_group;
    // Explicit activation only happens with no scheduler and a configured group. With a scheduler
    // the group is not activated here; a FullAsyncNetworkRunner has a null m_cng and skips this
    // step.
    if ((KELZO_SCHEDULING_ALGORITHM_NONE == m_params.scheduling_algorithm) && (nullptr != m_cng)) {
        auto activated = m_cng->activate();
        if (!activated) {
            // The others must not wait for a runner that will never arrive, and the run ends with this failure.
            start_barrier.terminate();
            (void)shutdown_event->signal();
            CHECK_EXPECTED(activated, "Failed activating network group '{}'", m_network_group_name);
        }
        // Ownership of the activation moves into the unique_ptr; destroying it on return
        // deactivates the group.
        activated_network_group = activated.release();
    }

    // Frame rate is shown only when no latency flag is set. Example: measure_hw_latency on gives
    // measure_fps false, and the track shows latencies instead.
    const bool measure_fps = !m_params.measure_hw_latency && !m_params.measure_overall_latency;
    auto net_live_track = std::make_shared<NetworkLiveTrack>(m_network_group_name, m_cng, m_configured_infer_model,
                                                             m_overall_latency_meter, measure_fps, m_params.qim_path);
    // The track is registered before the barrier, so every runner's line exists before any frames
    // flow.
    live_stats.add(net_live_track, NETWORK_STATS_LEVEL);

    // The OS timer here already has the resolution the frame-rate throttle needs; nothing to raise.
    start_barrier.arrive_and_wait();

    // Single-thread modes run their loop on this thread and start no edge threads, so the shutdown
    // wait and join steps below do not apply to them.
    if ((InferenceMode::RAW_ASYNC_SINGLE_THREAD == m_params.mode) || (InferenceMode::FULL_ASYNC == m_params.mode)) {
        return run_single_thread_async_infer(shutdown_event, net_live_track);
    }

    // When a thread fails to start, start_edge_thread has already stopped and joined the ones
    // started before it, so TRY can simply return.
    TRY(threads, start_inference_threads(shutdown_event, net_live_track));

    // Blocks until some runner, a failed edge, or the caller signals shutdown. The edges are
    // stopped right after, whether the wait succeeded or not.
    const auto wait_status = shutdown_event->wait(kelzort::Waitable::INIFINITE_TIMEOUT());
    const auto shutdown_status = stop_edges();
    // A failed wait leaves the threads with no other way to end, so they are aborted and joined
    // before its status is returned.
    if (KELZO_SUCCESS != wait_status) {
        abort_threads(threads);
        CHECK_SUCCESS(wait_status);
    }
    // An edge's failure came first: the run ended because of it.
    const auto threads_status = wait_for_threads(threads);
    if (KELZO_SUCCESS != threads_status) {
        return threads_status;
    }
    // Reached only when every thread ended quietly; the run's result is then the shutdown's own
    // status.
    return check_shutdown(shutdown_status);
}

// m_edge_stop is null until create_edge_stop runs, so a failed shutdown before the edge threads
// exist just returns its status.
kelzo_status NetworkRunner::stop_edges()
{
    const auto status = stop();
    if ((KELZO_SUCCESS != status) && (nullptr != m_edge_stop)) {
        m_edge_stop->stop();
    }
    return status;
}

// Joins every thread, even after a failure, so none outlives the runner. Example: statuses
// SUCCESS, X, STREAM_ABORT, Y give Y, and X is only logged.
kelzo_status NetworkRunner::wait_for_threads(std::vector<StatusThreadPtr> &threads)
{
    kelzo_status last_error_status = KELZO_SUCCESS;
    for (auto &thread : threads) {
        const auto status = thread->get();
        if (!is_quiet_status(status)) {
            KELZORT_LOG_ERROR_AT("Thread failed with with status {}", status);
            last_error_status = status;
        }
    }
    return last_error_status;
}

template <typename Wrapper, typename Loop>
kelzo_status NetworkRunner::start_edge_thread(std::vector<StatusThreadPtr> &threads, const char *name,
                                              kelzort::Expected<std::shared_ptr<Wrapper>> wrapper, Loop loop)
{
    // The wrapper is moved out of the Expected into the lambda capture, so the thread owns it for
    // the whole loop.
    auto status = wrapper.status();
    if (KELZO_SUCCESS == status) {
        status = start_thread(threads, name, [loop, edge = wrapper.release()]() { return loop(edge); });
    }
    // Covers both a wrapper that could not be made and a thread that could not start.
    if (KELZO_SUCCESS != status) {
        abort_threads(threads);
    }
    return status;
}

// Terminating the latency barrier wakes edges blocked on it; otherwise a thread waiting for a
// party that never started would keep the join below from returning. Thread statuses are discarded
// here, since the caller returns its own failure.
void NetworkRunner::abort_threads(std::vector<StatusThreadPtr> &threads)
{
    (void)stop_edges();
    if (nullptr != m_latency_barrier) {
        m_latency_barrier->terminate();
    }
    (void)wait_for_threads(threads);
}

kelzort::Expected<std::vector<StatusThreadPtr>> FullSyncNetworkRunner::start_inference_threads(
    EventPtr shutdown_event, std::shared_ptr<NetworkLiveTrack> net_live_track)
{
    std::vector<StatusThreadPtr> threads;
    // The barrier is copied once, so each lambda holds its own shared reference and keeps the
    // barrier alive while the thread runs.
    const auto barrier = m_latency_barrier;
    // One EdgeStop slot per edge. Indices run through inputs first, then outputs. Example: 1 input
    // and 2 outputs give indices 0, 1 and 2.
    CHECK_SUCCESS(create_edge_stop(m_input_vstreams.size() + m_output_vstreams.size()));
    size_t edge_index = 0;
    for (auto &input_vstream : m_input_vstreams) {
        const auto edge_params = find_vstream_edge_params(m_params.vstream_params, input_vstream.name());
        CHECK_SUCCESS(start_edge_thread(
            threads, "WRITE",
            WriterWrapper<kelzort::InputVStream>::create(input_vstream, edge_params, m_vdevice, m_overall_latency_meter,
                                                         m_params.framerate, false),
            [this, shutdown_event, barrier, edge = EdgeStop::Edge(m_edge_stop, edge_index++)](auto writer) {
                return run_write(writer, shutdown_event, barrier, edge);
            }));
    }

    // Only the first output counts frames on the live track.
    auto track = net_live_track;
    for (auto &output_vstream : m_output_vstreams) {
        CHECK_SUCCESS(start_edge_thread(
            threads, "READ",
            ReaderWrapper<kelzort::OutputVStream>::create(output_vstream, m_vdevice, m_overall_latency_meter,
                                                          std::exchange(track, nullptr), false),
            [this, shutdown_event, barrier, edge = EdgeStop::Edge(m_edge_stop, edge_index++)](auto reader) {
                return run_read(reader, shutdown_event, barrier, edge);
            }));
    }
    return threads;
}

kelzort::Expected<std::vector<StatusThreadPtr>> RawNetworkRunner::start_inference_threads(
    EventPtr shutdown_event, std::shared_ptr<NetworkLiveTrack> net_live_track)
{
    // Selects the asynchronous stream loops for every mode except RAW_SYNC; the same choice also
    // sets the wrappers' async flag and the thread names.
    const bool async_streams = (InferenceMode::FULL_ASYNC == m_params.mode) ||
                               (InferenceMode::RAW_ASYNC == m_params.mode) ||
                               (InferenceMode::RAW_ASYNC_SINGLE_THREAD == m_params.mode);
    std::vector<StatusThreadPtr> threads;
    const auto barrier = m_latency_barrier;
    // Sized to the total number of edges, the same way as in the synchronous runner, with inputs
    // taking the lowest indices.
    CHECK_SUCCESS(create_edge_stop(m_input_streams.size() + m_output_streams.size()));
    size_t edge_index = 0;
    for (auto &input_stream : m_input_streams) {
        // Each input's edge parameters are looked up by its stream name in m_params.stream_params.
        const auto edge_params = get_stream_params(input_stream.get().get_info().name);
        CHECK_SUCCESS(start_edge_thread(
            threads, async_streams ? "WRITE_ASYNC" : "WRITE",
            WriterWrapper<kelzort::InputStream>::create(input_stream.get(), edge_params, m_vdevice,
                                                        m_overall_latency_meter, m_params.framerate, async_streams),
            [this, async_streams, shutdown_event, barrier,
             edge = EdgeStop::Edge(m_edge_stop, edge_index++)](auto writer) {
                return async_streams ? run_write_async(writer, shutdown_event, barrier, edge)
                                     : run_write(writer, shutdown_event, barrier, edge);
            }));
    }

    // std::exchange gives the live track to the first output's reader and nullptr to every later
    // one, so each frame is counted once.
    auto track = net_live_track;
    for (auto &output_stream : m_output_streams) {
        CHECK_SUCCESS(start_edge_thread(
            threads, async_streams ? "READ_ASYNC" : "READ",
            ReaderWrapper<kelzort::OutputStream>::create(output_stream.get(), m_vdevice, m_overall_latency_meter,
                                                         std::exchange(track, nullptr), async_streams),
            [this, async_streams, shutdown_event, barrier,
             edge = EdgeStop::Edge(m_edge_stop, edge_index++)](auto reader) {
                return async_streams ? run_read_async(reader, shutdown_event, barrier, edge)
                                     : run_read(reader, shutdown_event, barrier, edge);
            }));
    }
    return threads;
}

kelzort::Expected<std::vector<StatusThreadPtr>> FullAsyncNetworkRunner::start_inference_threads(
    EventPtr, std::shared_ptr<NetworkLiveTrack>)
{
    return KELZO_NOT_IMPLEMENTED;
}

kelzo_status FullSyncNetworkRunner::run_single_thread_async_infer(EventPtr, std::shared_ptr<NetworkLiveTrack>)
{
    return KELZO_NOT_IMPLEMENTED;
}
