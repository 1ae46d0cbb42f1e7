// What runs the jobs of a configured infer model.
//
// The model's network group is configured like any other, with one virtual stream per edge in the edge's user
// format. Two runtime threads serve the jobs in submission order: the feeder writes each frame's inputs through
// the input virtual streams, the completer reads each frame's outputs through the output virtual streams and,
// once a job's frames are all read, calls its completion function. So up to the queue size of frames are in
// the device at once, and the completions come in order on one thread.
#ifndef KELZORT_SIM_INFER_PIPELINE_HPP
#define KELZORT_SIM_INFER_PIPELINE_HPP

#include "kelzort/infer_model.hpp"
#include "kelzort/vstream.hpp"
#include "sim/frames/sim_network_group.hpp"
#include "sim/frames/sim_worker_thread.hpp"
#include "support/adaptive_mutex.hpp"
#include "support/fork_generation.hpp"
#include "support/spin_wait.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelzort {
namespace sim {

struct BindingSlot {
    std::string name;
    size_t frame_size = 0;
    bool is_set = false;
    MemoryView view;
};

struct InferJobState {
    // Frame after frame, one view per input (output) in the model's order.
    std::vector<MemoryView> inputs;
    std::vector<MemoryView> outputs;
    ConfiguredInferModel::Callback callback;
    // run() gives the job copies of the caller's buffers, so that a timed-out run leaves them alone.
    std::vector<std::vector<uint8_t>> owned;
    size_t frames = 0;
    kelzo_status feed_status = KELZO_SUCCESS; // under the pipeline's lock
    std::atomic<bool> fed{false};             // set under the pipeline's lock: the feeder no longer reads the inputs

    std::mutex mutex;
    std::condition_variable delivered_changed;
    bool ended = false;
    bool delivered = false;
    kelzo_status status = KELZO_SUCCESS;
    std::thread::id completion_thread;

    kelzo_status wait(std::chrono::milliseconds timeout);
};

class InferPipeline final {
public:
    // Edges in the model's order, with the user format of each; `latency_flags` ask for the hardware latency.
    static Expected<std::shared_ptr<InferPipeline>> create(std::shared_ptr<SimConfiguredNetworkGroup> group,
                                                           const std::vector<std::shared_ptr<InferEdgeState>> &inputs,
                                                           const std::vector<std::shared_ptr<InferEdgeState>> &outputs);
    ~InferPipeline();
    InferPipeline(const InferPipeline &) = delete;
    InferPipeline &operator=(const InferPipeline &) = delete;

    ConfiguredInferModel::Bindings create_bindings() const;
    size_t queue_size() const { return m_queue_size; }
    kelzo_status wait_for_ready(std::chrono::milliseconds timeout, uint32_t frames);
    // `count` bindings sets from `bindings`, one per frame.
    Expected<std::shared_ptr<InferJobState>> launch(const ConfiguredInferModel::Bindings *bindings, size_t count,
                                                    const ConfiguredInferModel::Callback &callback, bool copy_buffers);
    // Copies the outputs of a job launched with copies back into the bindings' buffers.
    void copy_outputs_back(const InferJobState &job, const ConfiguredInferModel::Bindings &bindings) const;

    kelzo_status activate();
    kelzo_status deactivate();
    SimConfiguredNetworkGroup &group() { return *m_group; }

    // The group's shutdown (its fault rule and journal line), then every job in flight ends with 63.
    kelzo_status shutdown();
    // The same without asking the fault rules; then the threads end. Called once, by the owner.
    void stop();
    // In the child of a fork made since: the threads are the parent's. Its owner abandons it rather than
    // destroying it, and its calls that would wait for those threads give 8.
    bool inherited() const { return m_generation.inherited(); }
    bool on_completion_thread() const { return m_completer.is_current(); }
    // For an owner that goes away on the completion thread: the thread keeps the pipeline and ends it.
    void hand_over_to_completion_thread(std::shared_ptr<InferPipeline> self);

private:
    InferPipeline(std::shared_ptr<SimConfiguredNetworkGroup> group, std::vector<InputVStream> inputs,
                  std::vector<OutputVStream> outputs);
    kelzo_status launch_gate(size_t frames) const; // under the lock
    void abort_jobs(std::unique_lock<std::mutex> &lock);
    // Waits on m_changed, counted, so that a change wakes only when someone waits.
    template <typename Predicate>
    bool wait_changed(std::unique_lock<std::mutex> &lock, std::chrono::steady_clock::time_point deadline,
                      Predicate done);
    void notify_changed(std::unique_lock<std::mutex> &lock); // under the lock
    // Waits for a job in `jobs`, or for the end; false at the end.
    bool wait_for_job(std::unique_lock<std::mutex> &lock, std::condition_variable &work, bool &asleep,
                      support::SpinBudget &budget, const std::deque<std::shared_ptr<InferJobState>> &jobs);
    void fail(std::unique_lock<std::mutex> &lock);
    void feed();
    void feed_job(InferJobState &job, std::unique_lock<std::mutex> &lock);
    void feed_job(InferJobState &job);
    void complete();

    const std::shared_ptr<SimConfiguredNetworkGroup> m_group;
    std::vector<InputVStream> m_inputs;
    std::vector<OutputVStream> m_outputs;
    std::vector<std::string> m_input_names;
    std::vector<std::string> m_output_names;
    const size_t m_queue_size;
    const bool m_feeds_inline; // writing a job's inputs never waits, so its launching thread may do it

    mutable support::AdaptiveMutex m_mutex;
    std::condition_variable m_changed;       // room in the queue, the end of a delivery, activation
    std::condition_variable m_feed_work;     // a job for the feeder
    std::condition_variable m_complete_work; // a job for the completer
    bool m_feeder_asleep = false;
    bool m_completer_asleep = false;
    std::deque<std::shared_ptr<InferJobState>> m_to_feed;
    std::deque<std::shared_ptr<InferJobState>> m_to_complete;
    // Jobs the completer has ended, for the next launch to let go of.
    using RetiredJobs = std::array<std::shared_ptr<InferJobState>, 8>;
    RetiredJobs m_retired;
    size_t m_retired_count = 0;
    std::atomic<size_t> m_frames_in_flight{0}; // changed under the lock, read without it by spinning waiters
    std::atomic<uint64_t> m_launches{0};       // jobs launched so far, for spinning feeder and completer
    size_t m_changed_waiters = 0;
    support::SpinBudget m_room_budget;     // launchers watching for room in the queue
    support::SpinBudget m_feed_budget;     // the feeder watching for a job
    support::SpinBudget m_complete_budget; // the completer watching for a job
    support::SpinBudget m_fed_budget;      // the completer watching for the feeder to let go of a job's inputs
    bool m_shut_down = false;
    bool m_stopping = false;
    bool m_completing = false;
    bool m_feeding = false; // a thread writes a job's inputs
    bool m_deactivating = false;
    std::unique_ptr<ActivatedNetworkGroup> m_activation;
    const support::ForkGeneration m_generation;
    std::thread m_feeder;
    WorkerThread m_completer; // calls the completion functions
};

} // namespace sim
} // namespace kelzort

#endif
