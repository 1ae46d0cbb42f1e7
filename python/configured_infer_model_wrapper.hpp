// The native objects behind ConfiguredInferModel, its bindings and their infer streams, and AsyncInferJob.
#ifndef PYKELZORT_CONFIGURED_INFER_MODEL_WRAPPER_HPP
#define PYKELZORT_CONFIGURED_INFER_MODEL_WRAPPER_HPP

#include "bound_type.hpp"
#include "infer_model_wrapper.hpp"
#include "staging_pool.hpp"

#include "kelzort/infer_model.hpp"
#include "support/fork_generation.hpp"
#include "support/spin_wait.hpp"

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelzort {

// The user format type of every edge, as configure fixed it: the dtype an array bound to the edge must have.
struct EdgeTypes {
    std::map<std::string, kelzo_format_type_t> inputs;
    std::map<std::string, kelzo_format_type_t> outputs;
};

// The arrays bound to one bindings set, by slot ("input:<name>", "output:<name>"). Only the address and size
// reach the runtime; these references keep the memory alive. Touched with the interpreter lock held.
using BoundArrays = std::map<std::string, pybind11::object>;

struct ConfiguredInferModelBindingsWrapper {
    ConfiguredInferModel::Bindings bindings;
    std::shared_ptr<const EdgeTypes> edge_types;
    std::shared_ptr<BoundArrays> arrays;
};

struct ConfiguredInferModelInferStreamWrapper {
    ConfiguredInferModel::Bindings::InferStream stream;
    kelzo_format_type_t type;
    std::string slot;
    std::shared_ptr<BoundArrays> arrays;
};

class JobDelivery;
struct BindingsSets;

// What the callback thread of one configured model shares with the runtime's completions. Held by shared
// pointer by the model, its thread and every pending completion, so it outlives whichever ends first.
struct CallbackState {
    struct Entry {
        std::shared_ptr<JobDelivery> delivery;
        int status;
    };
    std::mutex mutex;
    std::condition_variable condition;
    std::vector<Entry> queue; // with the mutex
    // With the mutex: the thread waits on the condition, so a completion must wake it; otherwise it is busy or
    // watching `queued`, and a completion costs no system call.
    bool sleeping = false;
    std::atomic<bool> queued{false}; // set with every entry, cleared as the thread takes the queue
    std::atomic<bool> alive{true};
    support::SpinBudget watch;
    StagingPool staging; // the staging buffers of the model's jobs
    // In the child of a fork made since, the model and its thread are the parent's: left alone there.
    const support::ForkGeneration generation;
};

// The callback thread of one configured model. Whoever ends up joining it (the model, or the interpreter's exit
// when the model was dropped on this very thread) does so through join_unless_self, one at a time. In the child of
// a fork made since, the thread is the parent's: it is neither waited for nor joined there.
class CallbackThread final {
public:
    explicit CallbackThread(std::shared_ptr<CallbackState> state);
    ~CallbackThread();
    // A caller that holds the interpreter lock lets it go while the thread delivers what is left, and hears
    // signals meanwhile (signal_checked_wait.hpp): a callback that never returns would hold it for ever.
    void join_unless_self();
    // Set once the thread has let go of Python and is about to end.
    bool finished() const { return m_finished; }

private:
    bool wait_finished(std::chrono::milliseconds timeout);

    const support::ForkGeneration m_generation;
    std::atomic<bool> m_finished{false};
    std::mutex m_finished_mutex;
    std::condition_variable m_finished_changed;
    std::mutex m_join;
    std::thread m_thread;
    const std::thread::id m_id = m_thread.get_id(); // read without m_join, which a join holds
};

class ConfiguredInferModelWrapper final : public std::enable_shared_from_this<ConfiguredInferModelWrapper> {
public:
    ConfiguredInferModelWrapper(ConfiguredInferModel model, std::vector<std::string> output_names,
                                std::shared_ptr<const EdgeTypes> edge_types, bool multi_process_service)
        : m_model(std::make_unique<ConfiguredInferModel>(std::move(model))),
          m_callbacks(std::make_shared<CallbackState>()), m_multi_process_service(multi_process_service),
          m_output_names(std::move(output_names)), m_edge_types(std::move(edge_types))
    {}
    // Stops, then destroys the runtime model.
    ~ConfiguredInferModelWrapper();
    // Shuts the model down, lets the callback thread deliver what is queued, and ends it. Again: nothing.
    void stop();
    ConfiguredInferModelWrapper(const ConfiguredInferModelWrapper &) = delete;
    ConfiguredInferModelWrapper &operator=(const ConfiguredInferModelWrapper &) = delete;

    ConfiguredInferModel &model() { return *m_model; }
    ConfiguredInferModelBindingsWrapper create_bindings();
    // From now on the release of the virtual device stops this model (as its destruction does), and its members
    // raise status 8.
    void end_with(const DeviceLifePtr &life);
    const DeviceLifePtr &life() const { return m_life; }
    // Both with the interpreter lock held; they let go of it for the runtime's work.
    pybind11::object run_async(const BindingsSets &sets, const pybind11::function &callback);
    void wait_for_async_ready(std::chrono::milliseconds timeout, uint32_t frames_count);

private:
    void start_callback_thread();

    // Destroyed by the destructor's body, once the callback thread is done, without the interpreter lock.
    std::unique_ptr<ConfiguredInferModel> m_model;
    std::shared_ptr<CallbackState> m_callbacks;
    std::mutex m_thread_start;
    std::atomic<bool> m_thread_started{false}; // once m_callback_thread is set: no lock for every job
    std::shared_ptr<CallbackThread> m_callback_thread;
    const bool m_multi_process_service;
    const std::vector<std::string> m_output_names;
    const std::shared_ptr<const EdgeTypes> m_edge_types;
    DeviceLifePtr m_life;
    std::shared_ptr<Droppable> m_stopper; // what the release of the virtual device calls
};

// Signalled once a job's Python callback has returned, with the job's status; stays signalled. A flag under a
// mutex: jobs that nobody waits for cost no system call.
class CompletionEvent final {
public:
    void signal(kelzo_status job_status);
    // The job's status once signalled, KELZO_TIMEOUT after the timeout (4294967295 ms or more: no end).
    kelzo_status wait(std::chrono::milliseconds timeout);
    bool signalled();

private:
    std::mutex m_mutex;
    std::condition_variable m_signalled_changed;
    bool m_signalled = false;
    kelzo_status m_job_status = KELZO_SUCCESS;
};

// The Python job object: part of the job's delivery, which it keeps alive. The runtime's handle on the job is let
// go at the launch, so that the job's record ends with the runtime, on its own thread.
struct AsyncInferJobWrapper {
    CompletionEvent completion;
    const CallbackState *delivered_by = nullptr; // the callbacks of the job's model
};

// InferModel.configure, registered with InferModel.
std::shared_ptr<ConfiguredInferModelWrapper> configure_infer_model(const InferModelWrapper &infer_model);

} // namespace kelzort

// A job's one Python object is the one run_async makes (cast_held): a binding that returned a job, a reference or a
// holder of it would make a second one for the same job, so it does not compile. Jobs load as any bound object.
namespace pybind11 {
namespace detail {
template <>
class type_caster<kelzort::AsyncInferJobWrapper>
    : public kelzort::cast_held_only<type_caster_base<kelzort::AsyncInferJobWrapper>> {};
template <>
class type_caster<std::shared_ptr<kelzort::AsyncInferJobWrapper>>
    : public kelzort::cast_held_only<
          copyable_holder_caster<kelzort::AsyncInferJobWrapper, std::shared_ptr<kelzort::AsyncInferJobWrapper>>> {};
} // namespace detail
} // namespace pybind11

#endif
