// Asynchronous inference: run_async, the callback thread that brings completions to Python, and AsyncInferJob.
#include "bindings_sets.hpp"
#include "block_recycler.hpp"
#include "bound_type.hpp"
#include "configured_infer_model_wrapper.hpp"
#include "exceptions.hpp"
#include "inference_classes.hpp"
#include "inline_vector.hpp"
#include "interpreter_unlock.hpp"
#include "object_gone.hpp"
#include "signal_checked_wait.hpp"
#include "timeout_argument.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace py = pybind11;

namespace kelzort {

namespace {

constexpr auto IDLE_WAKE_UP = std::chrono::seconds(60);

// While the interpreter finalizes, a thread other than the finalizing one that takes the interpreter lock is ended
// on the spot (inside a destructor, that aborts the process): such threads leave Python alone instead.
bool python_usable() { return !_Py_IsFinalizing(); }

// The callbacks of the model whose completion this thread is delivering now, if any. Its jobs that have not been
// delivered yet can only be delivered once this thread returns.
thread_local const CallbackState *t_delivering = nullptr;

// The outputs of one job, read by the device into staging buffers and copied into the caller's arrays.
struct StagedOutputs {
    struct Output {
        uint8_t *address = nullptr; // the caller's array
        Staging staging;
    };
    InlineVector<Output, 2> outputs;

    // Points `output` at a staging buffer; returns the view it had.
    MemoryView stage(ConfiguredInferModel::Bindings::InferStream &output, StagingPool &pool)
    {
        const auto bound = value_or_throw(output.get_buffer());
        auto staging = pool.take(bound.size());
        const MemoryView staged = staging.view;
        outputs.push_back({bound.data(), std::move(staging)});
        throw_on_failed_status(output.set_buffer(staged));
        return bound;
    }

    // Whatever the job's status: a failed job's outputs are copied back too.
    void copy_back() const
    {
        for (size_t i = 0; i < outputs.size(); i++) {
            std::memcpy(outputs[i].address, outputs[i].staging.view.data(), outputs[i].staging.view.size());
        }
    }

    // After the copy back of a job that succeeded: the runtime is done with the buffers.
    void recycle(StagingPool &pool)
    {
        for (size_t i = 0; i < outputs.size(); i++) {
            pool.give_back(std::move(outputs[i].staging));
        }
        outputs.clear();
    }
};

// The runtime bindings of one launch. With the interpreter lock held throughout, no other Python code can see the
// caller's sets meanwhile: they are lent to the launch as they are, their outputs pointed at the staging buffers,
// and given back as they were once the runtime has read them (it copies every view at the launch). Otherwise (a
// launch that lets the lock go, a set given twice) the launch gets copies.
class LaunchSets final {
public:
    LaunchSets(const BindingsSets &sets, bool lend) : m_sets(sets), m_lend(lend)
    {
        for (size_t i = 0; i < sets.sets.size(); i++) {
            auto &set = sets.sets[i].wrapper->bindings;
            m_launch.push_back(lend ? std::move(set) : ConfiguredInferModel::Bindings(set));
        }
    }
    LaunchSets(const LaunchSets &) = delete;
    LaunchSets &operator=(const LaunchSets &) = delete;
    ~LaunchSets()
    {
        if (!m_lend) {
            return;
        }
        for (size_t i = 0; i < m_lent.size(); i++) {
            (void)m_lent[i].output->set_buffer(m_lent[i].bound);
        }
        for (size_t i = 0; i < m_launch.size(); i++) {
            m_sets.sets[i].wrapper->bindings = std::move(*m_launch[i]);
        }
    }

    void stage_outputs(const std::vector<std::string> &names, StagedOutputs &outputs, StagingPool &pool)
    {
        for (size_t i = 0; i < m_launch.size(); i++) {
            for (const auto &name : names) {
                auto output = value_or_throw(m_launch[i]->output(name));
                const auto bound = outputs.stage(output, pool);
                if (m_lend) {
                    m_lent.push_back({std::move(output), bound});
                }
            }
        }
    }

    // One set, the common case, is launched as it is; several go to the runtime as a list.
    Expected<AsyncInferJob> launch(ConfiguredInferModel &model, const ConfiguredInferModel::Callback &completion)
    {
        if (1 == m_launch.size()) {
            return model.run_async(*m_launch[0], completion);
        }
        std::vector<ConfiguredInferModel::Bindings> list;
        list.reserve(m_launch.size());
        for (size_t i = 0; i < m_launch.size(); i++) {
            list.push_back(std::move(*m_launch[i]));
        }
        auto launched = model.run_async(list, completion);
        for (size_t i = 0; i < m_launch.size(); i++) {
            *m_launch[i] = std::move(list[i]);
        }
        return launched;
    }

private:
    const BindingsSets &m_sets;
    const bool m_lend;
    // A lent output and the view it had, to put back.
    struct Lent {
        std::optional<ConfiguredInferModel::Bindings::InferStream> output;
        MemoryView bound;
    };
    InlineVector<std::optional<ConfiguredInferModel::Bindings>, 1> m_launch;
    InlineVector<Lent, 2> m_lent;
};

// The memory of the deliveries of every model. The callback thread delivers once it gets the interpreter lock,
// which a busy launching thread lets go every few milliseconds only: some thousand jobs may wait meanwhile.
BlockRecycler &delivery_blocks()
{
    // Never destroyed: deliveries may outlive the module's statics. A runtime thread of the parent may have held
    // it at a fork: the child starts on a fresh one.
    static auto *blocks = [] {
        auto *made = new BlockRecycler(4096);
        pthread_atfork(nullptr, nullptr, [] { delivery_blocks().reset_in_child(); });
        return made;
    }();
    return *blocks;
}

} // namespace

// Everything one job needs from its start to its callback, in one allocation: the Python job object, the staged
// outputs, and what it keeps of Python (the callback and the arrays bound for it), taken and let go with the
// interpreter lock held, so runtime threads never need it. From the launch until the runtime's completion it
// holds itself: the completion function is then a single pointer, kept inside std::function and copied by the
// runtime without an allocation.
class JobDelivery final {
public:
    JobDelivery(py::function callback, std::shared_ptr<CallbackState> state, bool on_runtime_thread)
        : m_callback(std::move(callback)), m_state(std::move(state)), m_on_runtime_thread(on_runtime_thread)
    {
        m_job.delivered_by = m_state.get();
    }
    JobDelivery(const JobDelivery &) = delete;
    JobDelivery &operator=(const JobDelivery &) = delete;
    ~JobDelivery()
    {
        if (!m_callback && m_arrays.empty()) {
            return;
        }
        if (python_usable()) {
            py::gil_scoped_acquire locked;
            drop_python();
        } else {
            leak_python();
        }
    }

    // With the interpreter lock held.
    void keep_arrays(const BindingsSets &sets)
    {
        for (size_t i = 0; i < sets.sets.size(); i++) {
            for (const auto &entry : *sets.sets[i].wrapper->arrays) {
                m_arrays.push_back(entry.second);
            }
        }
    }

    AsyncInferJobWrapper &job() { return m_job; }
    StagedOutputs &outputs() { return m_outputs; }

    // The completion function of the launch about to be made; `self` is this delivery, held until the runtime
    // calls it, or until forget() when the launch fails.
    ConfiguredInferModel::Callback completion(std::shared_ptr<JobDelivery> self)
    {
        m_self = std::move(self);
        return [this](const AsyncInferCompletionInfo &info) { complete(info); };
    }
    void forget() { m_self.reset(); }

    // Calls the Python callback once, taking the interpreter lock for it.
    void deliver(int status)
    {
        if (python_usable()) {
            py::gil_scoped_acquire locked;
            deliver_locked(status);
        } else {
            m_job.completion.signal(static_cast<kelzo_status>(status));
        }
    }

    // Calls the Python callback once, with the interpreter lock held; a callback that raises goes to the
    // unraisable-exception hook, so later jobs are still delivered. The completion event is signalled once the
    // arrays are let go of too.
    void deliver_locked(int status)
    {
        const CallbackState *const outer = t_delivering;
        t_delivering = m_state.get();
        PyObject *const argument = PyLong_FromLong(status);
        PyObject *const result = (nullptr == argument) ? nullptr : PyObject_CallOneArg(m_callback.ptr(), argument);
        Py_XDECREF(argument);
        if (nullptr == result) {
            py::error_already_set error;
            error.discard_as_unraisable(m_callback);
        }
        Py_XDECREF(result);
        drop_python();
        m_job.completion.signal(static_cast<kelzo_status>(status));
        t_delivering = outer;
    }

private:
    // The runtime's completion of the job: copies its outputs back, then queues it for the callback thread (or,
    // with the multi-process service, delivers it on the spot).
    void complete(const AsyncInferCompletionInfo &info)
    {
        auto self = std::move(m_self);
        m_outputs.copy_back();
        if (KELZO_SUCCESS == info.status) {
            m_outputs.recycle(m_state->staging);
        }
        const int status = static_cast<int>(info.status);
        if (m_on_runtime_thread) {
            deliver(status);
            return;
        }
        // Woken under the mutex: once queued, the delivery and the state it holds may go at any moment.
        auto &state = *m_state;
        std::lock_guard<std::mutex> lock(state.mutex);
        state.queue.push_back({std::move(self), status});
        state.queued.store(true, std::memory_order_release);
        if (state.sleeping) {
            state.condition.notify_one();
        }
    }

    void drop_python()
    {
        m_callback = py::function();
        m_arrays.clear();
    }

    void leak_python()
    {
        m_callback.release();
        for (size_t i = 0; i < m_arrays.size(); i++) {
            m_arrays[i].release();
        }
        m_arrays.clear();
    }

    AsyncInferJobWrapper m_job;
    py::function m_callback;
    InlineVector<py::object, 4> m_arrays;
    StagedOutputs m_outputs;
    const std::shared_ptr<CallbackState> m_state;
    const bool m_on_runtime_thread;
    std::shared_ptr<JobDelivery> m_self;
};

namespace {

// Waits until a completion is queued or the model stops: watches briefly, then sleeps (a completion wakes a
// sleeping thread only). With the mutex held, as on return.
void await_completions(CallbackState &state, std::unique_lock<std::mutex> &lock)
{
    const auto ready = [&]() { return !state.queue.empty() || !state.alive; };
    if (ready()) {
        return;
    }
    lock.unlock();
    state.watch.spin([&]() { return state.queued.load(std::memory_order_acquire) || !state.alive; });
    lock.lock();
    state.sleeping = true;
    state.condition.wait_for(lock, IDLE_WAKE_UP, ready);
    state.sleeping = false;
}

// Delivers queued completions one at a time, in queue order, without holding the mutex while Python runs; once
// the model stops, delivers what is left and returns.
void deliver_completions(CallbackState &state)
{
    std::vector<CallbackState::Entry> ready;
    std::unique_lock<std::mutex> lock(state.mutex);
    for (;;) {
        await_completions(state, lock);
        if (!state.alive) {
            for (const auto &entry : state.queue) {
                entry.delivery->deliver(entry.status);
            }
            state.queue.clear();
            return;
        }
        if (state.queue.empty()) {
            continue;
        }
        // What is queued now goes to Python under one taking of the interpreter lock, still one at a time and in
        // order: with jobs completing faster than Python takes the lock, every taking counts.
        ready.swap(state.queue);
        state.queued.store(false, std::memory_order_relaxed);
        lock.unlock();
        if (python_usable()) {
            py::gil_scoped_acquire locked;
            for (const auto &entry : ready) {
                entry.delivery->deliver_locked(entry.status);
            }
        } else {
            for (const auto &entry : ready) {
                entry.delivery->deliver(entry.status);
            }
        }
        ready.clear(); // delivered: nothing of Python left to let go
        lock.lock();
    }
}

// Every callback thread, so that the interpreter's exit can stop them while Python still runs: a thread that
// takes the interpreter lock once the interpreter finalizes is ended on the spot, in the middle of whatever it does.
struct CallbackThreads {
    struct Entry {
        std::weak_ptr<ConfiguredInferModelWrapper> model;
        std::shared_ptr<CallbackThread> thread;
    };
    std::mutex mutex;
    std::vector<Entry> entries;
};

CallbackThreads &callback_threads()
{
    static CallbackThreads threads;
    return threads;
}

// At the interpreter's exit: stops the models still alive, then waits for every callback thread, the threads of
// models dropped inside their own callbacks included. Both wait with signals heard.
void stop_callback_threads()
{
    std::vector<CallbackThreads::Entry> entries;
    {
        auto &threads = callback_threads();
        std::lock_guard<std::mutex> lock(threads.mutex);
        entries.swap(threads.entries);
    }
    for (const auto &entry : entries) {
        if (auto model = entry.model.lock()) {
            model->stop();
        }
    }
    for (const auto &entry : entries) {
        entry.thread->join_unless_self();
    }
}

// Registers the exit hook once; with the interpreter lock held.
void stop_callback_threads_at_exit()
{
    static bool registered = false;
    if (!registered) {
        py::module_::import("atexit").attr("register")(py::cpp_function(&stop_callback_threads));
        registered = true;
    }
}

} // namespace

CallbackThread::CallbackThread(std::shared_ptr<CallbackState> state)
    : m_thread([this, state]() {
          // One Python thread state for the thread's whole life, rather than one for every delivery; the
          // interpreter lock itself is taken only around each call into Python.
          const PyGILState_STATE python_thread = PyGILState_Ensure();
          PyThreadState *const own = PyEval_SaveThread();
          deliver_completions(*state);
          if (python_usable()) {
              PyEval_RestoreThread(own);
              PyGILState_Release(python_thread);
          }
          std::lock_guard<std::mutex> lock(m_finished_mutex);
          m_finished = true;
          m_finished_changed.notify_all();
      })
{}

CallbackThread::~CallbackThread()
{
    if (m_generation.inherited()) {
        if (m_thread.joinable()) {
            support::abandon(std::move(m_thread));
        }
        return;
    }
    join_unless_self();
    if (m_thread.joinable()) {
        m_thread.detach(); // only ever the thread itself, when nothing else holds it any more
    }
}

void CallbackThread::join_unless_self()
{
    if (m_generation.inherited() || (std::this_thread::get_id() == m_id)) {
        return;
    }
    if ((0 != PyGILState_Check()) && !m_finished) {
        // The thread takes the interpreter lock to deliver what is left: let go of it meanwhile.
        wait_checking_signals([this](std::chrono::milliseconds timeout) { return wait_finished(timeout); },
                              "Stopped waiting for a run_async callback that has not returned");
    }
    // A caller that holds the interpreter lock joins a thread done with Python: at once, and without letting the
    // lock go, which would let a caller that holds it wait for a lock held here.
    std::lock_guard<std::mutex> lock(m_join);
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool CallbackThread::wait_finished(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_finished_mutex);
    return m_finished_changed.wait_for(lock, timeout, [this]() { return m_finished.load(); });
}

ConfiguredInferModelWrapper::~ConfiguredInferModelWrapper()
{
    stop();
    InterpreterUnlock unlocked(0 != PyGILState_Check());
    m_model.reset();
}

void ConfiguredInferModelWrapper::stop()
{
    // In the child of a fork, the runtime model and the callback thread are the parent's: left alone.
    if (m_callbacks->generation.inherited()) {
        return;
    }
    std::shared_ptr<CallbackThread> thread;
    {
        // Completions delivered from here on take the interpreter lock to call Python.
        InterpreterUnlock unlocked(0 != PyGILState_Check());
        m_model->shutdown();
        {
            // Under the mutex, so the callback thread cannot miss the change between its test and its wait.
            std::lock_guard<std::mutex> lock(m_callbacks->mutex);
            m_callbacks->alive = false;
        }
        m_callbacks->condition.notify_all();
        std::lock_guard<std::mutex> lock(m_thread_start);
        thread = m_callback_thread;
    }
    // Dropped inside one of its own callbacks, the thread finishes the queue once that callback returns, on the
    // state it shares; the interpreter's exit (or a later model's start) joins it.
    if (thread) {
        thread->join_unless_self();
    }
}

void ConfiguredInferModelWrapper::start_callback_thread()
{
    if (m_thread_started.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_thread_start);
    if (m_callback_thread) {
        return;
    }
    m_callback_thread = std::make_shared<CallbackThread>(m_callbacks);
    auto &threads = callback_threads();
    std::lock_guard<std::mutex> registry(threads.mutex);
    auto &entries = threads.entries;
    // Threads of models that are gone have ended or are about to: join them here rather than keep them.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const CallbackThreads::Entry &entry) {
                                     if (!entry.model.expired() || !entry.thread->finished()) {
                                         return false;
                                     }
                                     entry.thread->join_unless_self();
                                     return true;
                                 }),
                  entries.end());
    entries.push_back({weak_from_this(), m_callback_thread});
    m_thread_started.store(true, std::memory_order_release);
}

py::object ConfiguredInferModelWrapper::run_async(const BindingsSets &sets, const py::function &callback)
{
    if (!m_multi_process_service) {
        stop_callback_threads_at_exit();
        start_callback_thread();
    }
    auto delivery = std::allocate_shared<JobDelivery>(RecyclingAllocator<JobDelivery, delivery_blocks>(), callback,
                                                      m_callbacks, m_multi_process_service);
    delivery->keep_arrays(sets);
    {
        LaunchSets launch(sets, !m_multi_process_service && !sets.repeats());
        launch.stage_outputs(m_output_names, delivery->outputs(), m_callbacks->staging);
        // Launching a job never blocks, and its completion needs no interpreter lock: only where the completion
        // calls Python on the runtime's thread (the multi-process service) does this thread let the lock go, so
        // that a completion never waits for it here. Every letting go hands the lock to the callback thread and
        // costs a wake-up to get it back.
        InterpreterUnlock unlocked(m_multi_process_service);
        auto launched = launch.launch(*m_model, delivery->completion(delivery));
        if (!launched) {
            delivery->forget();
            throw_on_failed_status(launched.status());
        }
        launched->detach();
    }
    return cast_held(std::shared_ptr<AsyncInferJobWrapper>(delivery, &delivery->job()));
}

void ConfiguredInferModelWrapper::wait_for_async_ready(std::chrono::milliseconds timeout, uint32_t frames_count)
{
    // While jobs flow there is room at once: only a wait that must block lets the interpreter lock go (every
    // letting go hands the lock to the callback thread and costs this thread a wake-up to get it back).
    kelzo_status status = m_model->wait_for_async_ready(std::chrono::milliseconds(0), frames_count);
    if (KELZO_TIMEOUT == status) {
        InterpreterUnlock unlocked;
        status = m_model->wait_for_async_ready(timeout, frames_count);
    }
    throw_on_failed_status(status);
}

void CompletionEvent::signal(kelzo_status job_status)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_job_status = job_status;
        m_signalled = true;
    }
    m_signalled_changed.notify_all();
}

bool CompletionEvent::signalled()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_signalled;
}

kelzo_status CompletionEvent::wait(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto signalled = [this]() { return m_signalled; };
    if (timeout >= std::chrono::milliseconds(UINT32_MAX)) {
        m_signalled_changed.wait(lock, signalled);
    } else if (!m_signalled_changed.wait_for(lock, timeout, signalled)) {
        return KELZO_TIMEOUT;
    }
    return m_job_status;
}

void register_async_infer_job_class(py::module_ &m)
{
    held_class<AsyncInferJobWrapper>(m, "AsyncInferJob")
        .def("wait", [](AsyncInferJobWrapper &self, Timeout timeout_argument) {
            const auto timeout = timeout_argument.value;
            // In the child of a fork, the job is the parent's: the thread that would deliver it is not here.
            if (self.delivered_by->generation.inherited()) {
                raise_object_gone();
            }
            // Inside a callback of the job's own model, a job not yet delivered would wait for this very thread.
            if ((self.delivered_by == t_delivering) && !self.completion.signalled()) {
                throw_on_failed_status(KELZO_INVALID_OPERATION);
            }
            kelzo_status status = KELZO_SUCCESS;
            {
                InterpreterUnlock unlocked;
                // A job that ended, failed or not, still has its callback called: the wait is for that.
                status = self.completion.wait(timeout);
            }
            throw_on_failed_status(status);
        });
}

} // namespace kelzort
