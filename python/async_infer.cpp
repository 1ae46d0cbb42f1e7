// Asynchronous inference: run_async, the callback thread that brings completions to Python, and AsyncInferJob.
#include "configured_infer_model_wrapper.hpp"
#include "exceptions.hpp"
#include "inference_classes.hpp"

#include <pybind11/chrono.h>
#include <pybind11/stl.h>

#include <cstring>

namespace py = pybind11;

namespace kelzort {

namespace {

constexpr auto IDLE_WAKE_UP = std::chrono::seconds(60);

// What one job keeps of Python until its callback has run: the callback and the arrays bound for it. Taken and
// let go with the interpreter lock held, so runtime threads never need it.
class JobDelivery final {
public:
    JobDelivery(py::function callback, std::vector<py::object> arrays)
        : m_callback(std::move(callback)), m_arrays(std::move(arrays))
    {}
    JobDelivery(const JobDelivery &) = delete;
    JobDelivery &operator=(const JobDelivery &) = delete;
    ~JobDelivery()
    {
        if (m_callback || !m_arrays.empty()) {
            py::gil_scoped_acquire locked;
            drop_python();
        }
    }

    void set_completion(std::shared_ptr<Event> completion) { m_completion = std::move(completion); }

    // Calls the Python callback once; a callback that raises goes to the unraisable-exception hook, so later
    // jobs are still delivered. The completion event is signalled once the arrays are let go of too.
    void deliver(int status)
    {
        {
            py::gil_scoped_acquire locked;
            try {
                m_callback(status);
            } catch (py::error_already_set &error) {
                error.discard_as_unraisable(m_callback);
            }
            drop_python();
        }
        m_completion->signal();
    }

private:
    void drop_python()
    {
        m_callback = py::function();
        m_arrays.clear();
    }

    py::function m_callback;
    std::vector<py::object> m_arrays;
    std::shared_ptr<Event> m_completion;
};

// The callback thread: delivers queued completions one at a time, in queue order, without holding the mutex
// while Python runs; once the model stops, delivers what is left and ends.
void callback_loop(std::shared_ptr<CallbackState> state)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->condition.wait_for(lock, IDLE_WAKE_UP, [&]() { return !state->queue.empty() || !state->alive; });
        if (!state->alive) {
            while (!state->queue.empty()) {
                auto entry = std::move(state->queue.front());
                state->queue.pop();
                entry.first(static_cast<int>(entry.second.status));
            }
            return;
        }
        if (state->queue.empty()) {
            continue;
        }
        auto entry = std::move(state->queue.front());
        state->queue.pop();
        lock.unlock();
        entry.first(static_cast<int>(entry.second.status));
        entry = {};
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

} // namespace

ConfiguredInferModelWrapper::~ConfiguredInferModelWrapper()
{
    // Completions delivered from here on take the interpreter lock to call Python.
    std::unique_ptr<py::gil_scoped_release> unlocked;
    if (PyGILState_Check()) {
        unlocked = std::make_unique<py::gil_scoped_release>();
    }
    m_model->shutdown();
    {
        // Under the mutex, so the callback thread cannot miss the change between its test and its wait.
        std::lock_guard<std::mutex> lock(m_callbacks->mutex);
        m_callbacks->alive = false;
    }
    m_callbacks->condition.notify_all();
    if (m_callback_thread && m_callback_thread->joinable()) {
        if (m_callback_thread->get_id() == std::this_thread::get_id()) {
            // Dropped inside one of its own callbacks: the thread finishes the queue after this callback returns,
            // on the state it shares.
            m_callback_thread->detach();
        } else {
            m_callback_thread->join();
        }
    }
    m_model.reset();
}

void ConfiguredInferModelWrapper::start_callback_thread()
{
    std::lock_guard<std::mutex> lock(m_thread_start);
    if (!m_callback_thread) {
        m_callback_thread = std::make_shared<std::thread>(callback_loop, m_callbacks);
    }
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
    auto delivery = std::make_shared<JobDelivery>(callback, std::move(arrays));
    auto job = std::make_shared<AsyncInferJobWrapper>();
    {
        py::gil_scoped_release unlocked;
        job->completion = value_or_throw(Event::create_shared(Event::State::not_signalled));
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
        py::gil_scoped_release unlocked;
        status = m_model->wait_for_async_ready(timeout, frames_count);
    }
    throw_on_failed_status(status);
}

void register_async_infer_job_class(py::module_ &m)
{
    py::class_<AsyncInferJobWrapper, std::shared_ptr<AsyncInferJobWrapper>>(m, "AsyncInferJob")
        .def("wait", [](AsyncInferJobWrapper &self, std::chrono::milliseconds timeout) {
            kelzo_status status = KELZO_SUCCESS;
            {
                py::gil_scoped_release unlocked;
                status = self.job.wait(timeout);
                if (KELZO_SUCCESS == status) {
                    status = self.completion->wait(timeout);
                }
            }
            throw_on_failed_status(status);
        });
}

} // namespace kelzort
