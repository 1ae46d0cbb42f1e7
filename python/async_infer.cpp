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

// What one job keeps of Python until its callback has run: the callback and the arrays bound for it. Taken and
// let go with the interpreter lock held, so runtime threads never need it.
class JobDelivery final {
public:
    JobDelivery(py::function callback, std::vector<py::object> arrays, const CallbackState *channel)
        : m_callback(std::move(callback)), m_arrays(std::move(arrays)), m_channel(channel)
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

    void set_completion(std::shared_ptr<CompletionEvent> completion) { m_completion = std::move(completion); }

    // Calls the Python callback once; a callback that raises goes to the unraisable-exception hook, so later
    // jobs are still delivered. The completion event is signalled once the arrays are let go of too.
    void deliver(int status)
    {
        const CallbackState *const outer = t_delivering;
        t_delivering = m_channel;
        if (python_usable()) {
            py::gil_scoped_acquire locked;
            try {
                m_callback(status);
            } catch (py::error_already_set &error) {
                error.discard_as_unraisable(m_callback);
            }
            drop_python();
        }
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
    std::shared_ptr<CompletionEvent> m_completion;
    const CallbackState *const m_channel;
};

// Delivers queued completions one at a time, in queue order, without holding the mutex while Python runs; once
// the model stops, delivers what is left and returns.
void deliver_completions(CallbackState &state)
{
    std::unique_lock<std::mutex> lock(state.mutex);
    for (;;) {
        state.condition.wait_for(lock, IDLE_WAKE_UP, [&]() { return !state.queue.empty() || !state.alive; });
        if (!state.alive) {
            while (!state.queue.empty()) {
                auto entry = std::move(state.queue.front());
                state.queue.pop();
                entry.first(static_cast<int>(entry.second.status));
            }
            return;
        }
        if (state.queue.empty()) {
            continue;
        }
        // What is queued now goes to Python under one taking of the interpreter lock, still one at a time and in
        // order: with jobs completing faster than Python takes the lock, every taking counts.
        std::queue<std::pair<std::function<void(int)>, AsyncInferCompletionInfo>> ready;
        ready.swap(state.queue);
        lock.unlock();
        {
            std::unique_ptr<py::gil_scoped_acquire> locked;
            if (python_usable()) {
                locked = std::make_unique<py::gil_scoped_acquire>();
            }
            for (; !ready.empty(); ready.pop()) {
                ready.front().first(static_cast<int>(ready.front().second.status));
            }
        }
        lock.lock();
    }
}

// The outputs of one job, read by the device into staging buffers and copied into the caller's arrays.
struct StagedOutputs {
    std::vector<uint8_t *> addresses;
    std::vector<std::shared_ptr<Buffer>> staging;

    void stage(ConfiguredInferModel::Bindings &bindings, const std::string &name)
    {
        auto output = value_or_throw(bindings.output(name));
        const auto bound = value_or_throw(output.get_buffer());
        auto buffer = value_or_throw(Buffer::create_shared(bound.size(), BufferStorageParams::create_dma()));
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
};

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

std::function<void(const AsyncInferCompletionInfo &)> ConfiguredInferModelWrapper::inner_completion(
    std::function<void(int)> deliver)
{
    if (m_multi_process_service) {
        return [deliver](const AsyncInferCompletionInfo &info) { deliver(static_cast<int>(info.status)); };
    }
    start_callback_thread();
    return [state = m_callbacks, deliver](const AsyncInferCompletionInfo &info) {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->queue.emplace(deliver, info);
        }
        state->condition.notify_one();
    };
}

py::object ConfiguredInferModelWrapper::run_async(const std::vector<ConfiguredInferModelBindingsWrapper> &bindings,
                                                  const py::function &callback)
{
    std::vector<py::object> arrays;
    for (const auto &set : bindings) {
        for (const auto &entry : *set.arrays) {
            arrays.push_back(entry.second);
        }
    }
    auto delivery = std::make_shared<JobDelivery>(callback, std::move(arrays), m_callbacks.get());
    if (!m_multi_process_service) {
        stop_callback_threads_at_exit();
    }
    auto job = std::make_shared<AsyncInferJobWrapper>();
    job->delivered_by = m_callbacks;
    {
        InterpreterUnlock unlocked;
        delivery->set_completion(job->completion);
        auto inner = inner_completion([delivery](int status) { delivery->deliver(status); });
        std::vector<ConfiguredInferModel::Bindings> copies;
        for (const auto &set : bindings) {
            copies.push_back(set.bindings);
        }
        auto outputs = std::make_shared<StagedOutputs>();
        for (auto &copy : copies) {
            for (const auto &name : m_output_names) {
                outputs->stage(copy, name);
            }
        }
        job->job = value_or_throw(m_model->run_async(copies, [inner, outputs](const AsyncInferCompletionInfo &info) {
            outputs->copy_back();
            inner(info);
        }));
        job->job.detach();
    }
    return py::cast(job);
}

void ConfiguredInferModelWrapper::wait_for_async_ready(std::chrono::milliseconds timeout, uint32_t frames_count)
{
    kelzo_status status = KELZO_SUCCESS;
    {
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
