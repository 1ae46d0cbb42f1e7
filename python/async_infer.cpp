// Asynchronous inference: run_async, the callback thread that brings completions to Python, and AsyncInferJob.
#include "configured_infer_model_wrapper.hpp"
#include "exceptions.hpp"
#include "inference_classes.hpp"
#include "interpreter_unlock.hpp"
#include "timeout_argument.hpp"

#include <pybind11/stl.h>

#include <algorithm>
#include <cstring>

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
    std::vector<uint8_t *> addresses;
    std::vector<std::shared_ptr<Buffer>> staging;

    void stage(ConfiguredInferModel::Bindings &bindings, const std::string &name, StagingPool &pool)
    {
        auto output = value_or_throw(bindings.output(name));
        const auto bound = value_or_throw(output.get_buffer());
        auto buffer = pool.take(bound.size());
        throw_on_failed_status(output.set_buffer(MemoryView(buffer->data(), buffer->size())));
        addresses.push_back(bound.data());
        staging.push_back(std::move(buffer));
    }

    // Whatever the job's status: a failed job's outputs are copied back too.
    void copy_back() const
    {
        for (size_t i = 0; i < addresses.size(); i++) {
            std::memcpy(addresses[i], staging[i]->data(), staging[i]->size());
        }
    }

    // After the copy back of a job that succeeded: the runtime is done with the buffers.
    void recycle(StagingPool &pool)
    {
        for (auto &buffer : staging) {
            pool.give_back(std::move(buffer));
        }
        staging.clear();
    }
};

} // namespace

// Everything one job needs from its start to its callback: the staged outputs, and what it keeps of Python (the
// callback and the arrays bound for it), taken and let go with the interpreter lock held, so runtime threads
// never need it. One allocation per job.
class JobDelivery final {
public:
    JobDelivery(py::function callback, const CallbackState *channel, std::shared_ptr<CompletionEvent> completion)
        : m_callback(std::move(callback)), m_channel(channel), m_completion(std::move(completion))
    {}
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
    void keep_arrays(const std::vector<ConfiguredInferModelBindingsWrapper> &bindings)
    {
        size_t count = 0;
        for (const auto &set : bindings) {
            count += set.arrays->size();
        }
        m_arrays.reserve(count);
        for (const auto &set : bindings) {
            for (const auto &entry : *set.arrays) {
                m_arrays.push_back(entry.second);
            }
        }
    }

    StagedOutputs &outputs() { return m_outputs; }

    // Calls the Python callback once, taking the interpreter lock for it.
    void deliver(int status)
    {
        if (python_usable()) {
            py::gil_scoped_acquire locked;
            deliver_locked(status);
        } else {
            m_completion->signal();
        }
    }

    // Calls the Python callback once, with the interpreter lock held; a callback that raises goes to the
    // unraisable-exception hook, so later jobs are still delivered. The completion event is signalled once the
    // arrays are let go of too.
    void deliver_locked(int status)
    {
        const CallbackState *const outer = t_delivering;
        t_delivering = m_channel;
        PyObject *const argument = PyLong_FromLong(status);
        PyObject *const result = (nullptr == argument) ? nullptr : PyObject_CallOneArg(m_callback.ptr(), argument);
        Py_XDECREF(argument);
        if (nullptr == result) {
            py::error_already_set error;
            error.discard_as_unraisable(m_callback);
        }
        Py_XDECREF(result);
        drop_python();
        m_completion->signal();
        t_delivering = outer;
    }

private:
    void drop_python()
    {
        m_callback = py::function();
        m_arrays.clear();
    }

    void leak_python()
    {
        m_callback.release();
        for (auto &array : m_arrays) {
            array.release();
        }
        m_arrays.clear();
    }

    py::function m_callback;
    std::vector<py::object> m_arrays;
    StagedOutputs m_outputs;
    const CallbackState *const m_channel;
    const std::shared_ptr<CompletionEvent> m_completion;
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

void copy_back(StagedOutputs &outputs, StagingPool &pool, const AsyncInferCompletionInfo &info)
{
    outputs.copy_back();
    if (KELZO_SUCCESS == info.status) {
        outputs.recycle(pool);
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
// models dropped inside their own callbacks included.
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
    InterpreterUnlock unlocked;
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
          m_finished = true;
      })
{}

CallbackThread::~CallbackThread()
{
    join_unless_self();
    if (m_thread.joinable()) {
        m_thread.detach(); // only ever the thread itself, when nothing else holds it any more
    }
}

void CallbackThread::join_unless_self()
{
    std::lock_guard<std::mutex> lock(m_join);
    if (m_thread.joinable() && (m_thread.get_id() != std::this_thread::get_id())) {
        m_thread.join();
    }
}

ConfiguredInferModelWrapper::~ConfiguredInferModelWrapper()
{
    stop();
    InterpreterUnlock unlocked(0 != PyGILState_Check());
    m_model.reset();
}

void ConfiguredInferModelWrapper::stop()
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
    std::shared_ptr<CallbackThread> thread;
    {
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
}

std::function<void(const AsyncInferCompletionInfo &)> ConfiguredInferModelWrapper::completion_of(
    std::shared_ptr<JobDelivery> delivery)
{
    if (m_multi_process_service) {
        return [pool = m_staging, delivery](const AsyncInferCompletionInfo &info) {
            copy_back(delivery->outputs(), *pool, info);
            delivery->deliver(static_cast<int>(info.status));
        };
    }
    start_callback_thread();
    return [state = m_callbacks, pool = m_staging, delivery](const AsyncInferCompletionInfo &info) {
        copy_back(delivery->outputs(), *pool, info);
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->queue.push_back({delivery, static_cast<int>(info.status)});
            state->queued.store(true, std::memory_order_release);
            wake = state->sleeping;
        }
        if (wake) {
            state->condition.notify_one();
        }
    };
}

py::object ConfiguredInferModelWrapper::run_async(std::vector<ConfiguredInferModelBindingsWrapper> &bindings,
                                                  const py::function &callback)
{
    auto job = std::make_shared<AsyncInferJobWrapper>();
    job->delivered_by = m_callbacks;
    auto delivery = std::make_shared<JobDelivery>(callback, m_callbacks.get(), job->completion);
    delivery->keep_arrays(bindings);
    if (!m_multi_process_service) {
        stop_callback_threads_at_exit();
    }
    {
        // Launching a job never blocks, and its completion needs no interpreter lock: only where the completion
        // calls Python on the runtime's thread (the multi-process service) does this thread let the lock go, so
        // that a completion never waits for it here. Every letting go hands the lock to the callback thread and
        // costs a wake-up to get it back.
        InterpreterUnlock unlocked(m_multi_process_service);
        // The sets are the caller's own copies, made as the arguments were converted.
        std::vector<ConfiguredInferModel::Bindings> copies;
        copies.reserve(bindings.size());
        for (auto &set : bindings) {
            copies.push_back(std::move(set.bindings));
        }
        auto &outputs = delivery->outputs();
        outputs.addresses.reserve(copies.size() * m_output_names.size());
        outputs.staging.reserve(copies.size() * m_output_names.size());
        for (auto &copy : copies) {
            for (const auto &name : m_output_names) {
                outputs.stage(copy, name, *m_staging);
            }
        }
        job->job = value_or_throw(m_model->run_async(copies, completion_of(std::move(delivery))));
        job->job.detach();
    }
    return py::cast(job);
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

void CompletionEvent::signal()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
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
        return KELZO_SUCCESS;
    }
    return m_signalled_changed.wait_for(lock, timeout, signalled) ? KELZO_SUCCESS : KELZO_TIMEOUT;
}

void register_async_infer_job_class(py::module_ &m)
{
    py::class_<AsyncInferJobWrapper, std::shared_ptr<AsyncInferJobWrapper>>(m, "AsyncInferJob")
        .def("wait", [](AsyncInferJobWrapper &self, Timeout timeout_argument) {
            const auto timeout = timeout_argument.value;
            // Inside a callback of the job's own model, a job not yet delivered would wait for this very thread.
            if ((self.delivered_by.get() == t_delivering) && !self.completion->signalled()) {
                throw_on_failed_status(KELZO_INVALID_OPERATION);
            }
            kelzo_status status = KELZO_SUCCESS;
            {
                InterpreterUnlock unlocked;
                // A job that ended, failed or not, still has its callback called: wait for that too.
                status = self.job.wait(timeout);
                if (KELZO_TIMEOUT != status) {
                    const auto delivered = self.completion->wait(timeout);
                    status = (KELZO_SUCCESS != delivered) ? delivered : status;
                }
            }
            throw_on_failed_status(status);
        });
}

} // namespace kelzort
