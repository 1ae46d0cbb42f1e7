// The per-edge loops of the threaded modes: rounds of batch-size frames, lined up at the latency barrier when
// latency is measured, until the group is shut down or a transfer fails.
#include "run2/network_runner.hpp"
#include "run2/transfer_failure.hpp"

#include "common/check.hpp"
#include "common/event_internal.hpp"

#include <atomic>
#include <memory>
#include <new>
#include <type_traits>

namespace {

constexpr std::chrono::milliseconds ASYNC_READY_TIMEOUT(10000);
constexpr std::chrono::milliseconds COMPLETION_TIMEOUT(1000);

// However a loop ends, the whole run ends with it, and no other edge of the model waits for it at the barrier.
class LoopExit final {
public:
    LoopExit(EventPtr shutdown_event, BarrierPtr latency_barrier)
        : m_shutdown_event(std::move(shutdown_event)), m_latency_barrier(std::move(latency_barrier))
    {}
    ~LoopExit()
    {
        (void)m_shutdown_event->signal();
        if (nullptr != m_latency_barrier) {
            m_latency_barrier->terminate();
        }
    }
    LoopExit(const LoopExit &) = delete;
    LoopExit &operator=(const LoopExit &) = delete;

private:
    EventPtr m_shutdown_event;
    BarrierPtr m_latency_barrier;
};

// Runs transfer() batch_size times per round, forever. 63 (the group was shut down) and 57 (the shutdown event
// fired while waiting for a completion) end it quietly; any other failure is logged.
template <typename Transfer>
kelzo_status run_rounds(uint16_t batch_size, const BarrierPtr &latency_barrier, Transfer transfer)
{
    while (true) {
        if (nullptr != latency_barrier) {
            latency_barrier->arrive_and_wait();
        }
        for (uint16_t i = 0; i < batch_size; i++) {
            const auto status = transfer();
            if ((KELZO_STREAM_ABORT == status) || (KELZO_SHUTDOWN_EVENT_SIGNALED == status)) {
                return status;
            }
            CHECK_SUCCESS(status);
        }
    }
}

// What the completions of one loop's asynchronous transfers report to: the first failure, the completion event when
// latency is measured, and a reader's own bookkeeping. The loop and every transfer in flight each hold a count on
// it, and through it on the reader or writer, so that transfers completing after the loop ended still find them.
// Counted by hand rather than shared by pointer: a transfer's completion function is then a single pointer, so
// launching a transfer allocates nothing, and its completion frees nothing on the stream's thread.
template <typename Wrapper>
class TransferSink final {
public:
    struct Release {
        void operator()(TransferSink *sink) const { sink->release(); }
    };
    using LoopHold = std::unique_ptr<TransferSink, Release>;

    // The loop's own count.
    static kelzort::Expected<LoopHold> create(std::shared_ptr<Wrapper> wrapper, EventPtr completion_event)
    {
        LoopHold sink(new (std::nothrow) TransferSink(std::move(wrapper), std::move(completion_event)));
        CHECK_NOT_NULL(sink, KELZO_OUT_OF_HOST_MEMORY);
        return sink;
    }

    // Launches one transfer, which holds a count until its completion.
    kelzo_status launch()
    {
        m_counts.fetch_add(1, std::memory_order_relaxed);
        const auto on_done = [sink = this](const auto &info) { sink->complete(info.status); };
        kelzo_status status = KELZO_SUCCESS;
        if constexpr (IS_READER) {
            status = m_wrapper->read_async(on_done);
        } else {
            status = m_wrapper->write_async(on_done);
        }
        if (KELZO_SUCCESS != status) {
            release(); // a transfer that did not launch never completes
        }
        return status;
    }

    kelzo_status failure() const { return m_failure.status(); }

private:
    static constexpr bool IS_READER = std::is_same<Wrapper, ReaderWrapper<kelzort::OutputStream>>::value;

    TransferSink(std::shared_ptr<Wrapper> wrapper, EventPtr completion_event)
        : m_wrapper(std::move(wrapper)), m_completion_event(std::move(completion_event))
    {}

    void complete(kelzo_status status)
    {
        m_failure.record(status);
        if (nullptr != m_completion_event) {
            (void)m_completion_event->signal();
        }
        if constexpr (IS_READER) {
            if (KELZO_SUCCESS == status) {
                m_wrapper->on_read_done();
            }
        }
        release();
    }

    void release()
    {
        if (1 == m_counts.fetch_sub(1, std::memory_order_acq_rel)) {
            delete this;
        }
    }

    const std::shared_ptr<Wrapper> m_wrapper;
    const EventPtr m_completion_event;
    TransferFailure m_failure;
    std::atomic<size_t> m_counts{1};
};

// Asynchronous transfers as fast as the stream's queue admits them; with latency measured, each one's
// completion is awaited, so one round is in flight at a time. A transfer that failed ends the loop with its
// status, also when the run was stopped before the loop saw it.
template <typename Wrapper>
kelzo_status run_async_rounds(std::shared_ptr<Wrapper> wrapper, uint16_t batch_size, const BarrierPtr &latency_barrier,
                              const EventPtr &shutdown_event, bool measure_latency)
{
    EventPtr completion_event;
    std::unique_ptr<kelzort::WaitOrShutdown> completion_wait;
    if (measure_latency) {
        TRY(event, kelzort::Event::create_shared(kelzort::Event::State::not_signalled));
        completion_event = event;
        completion_wait = std::make_unique<kelzort::WaitOrShutdown>(completion_event, shutdown_event);
    }
    auto &stream = wrapper->get();
    const size_t frame_size = wrapper->frame_size();
    TRY(sink, TransferSink<Wrapper>::create(std::move(wrapper), completion_event));

    const auto status = run_rounds(batch_size, latency_barrier, [&]() -> kelzo_status {
        if (KELZO_SUCCESS != sink->failure()) {
            return sink->failure();
        }
        auto status = stream.wait_for_async_ready(frame_size, ASYNC_READY_TIMEOUT);
        if (KELZO_STREAM_ABORT == status) {
            return status;
        }
        CHECK_SUCCESS(status);
        status = sink->launch();
        if ((KELZO_SUCCESS != status) || (nullptr == completion_wait)) {
            return status;
        }
        status = completion_wait->wait(COMPLETION_TIMEOUT);
        if (KELZO_SHUTDOWN_EVENT_SIGNALED == status) {
            return status;
        }
        CHECK_SUCCESS(status);
        return completion_event->reset();
    });
    if ((KELZO_STREAM_ABORT == status) || (KELZO_SHUTDOWN_EVENT_SIGNALED == status)) {
        CHECK_SUCCESS(sink->failure());
    }
    return status;
}

} // namespace

template <typename Writer>
kelzo_status NetworkRunner::run_write(std::shared_ptr<WriterWrapper<Writer>> writer, EventPtr shutdown_event,
                                      BarrierPtr latency_barrier)
{
    LoopExit exit(shutdown_event, latency_barrier);
    return run_rounds(m_params.batch_size, latency_barrier, [&writer]() { return writer->write(); });
}

template <typename Reader>
kelzo_status NetworkRunner::run_read(std::shared_ptr<ReaderWrapper<Reader>> reader, EventPtr shutdown_event,
                                     BarrierPtr latency_barrier)
{
    LoopExit exit(shutdown_event, latency_barrier);
    return run_rounds(m_params.batch_size, latency_barrier, [&reader]() { return reader->read(); });
}

template kelzo_status NetworkRunner::run_write<kelzort::InputStream>(
    std::shared_ptr<WriterWrapper<kelzort::InputStream>>, EventPtr, BarrierPtr);
template kelzo_status NetworkRunner::run_write<kelzort::InputVStream>(
    std::shared_ptr<WriterWrapper<kelzort::InputVStream>>, EventPtr, BarrierPtr);
template kelzo_status NetworkRunner::run_read<kelzort::OutputStream>(
    std::shared_ptr<ReaderWrapper<kelzort::OutputStream>>, EventPtr, BarrierPtr);
template kelzo_status NetworkRunner::run_read<kelzort::OutputVStream>(
    std::shared_ptr<ReaderWrapper<kelzort::OutputVStream>>, EventPtr, BarrierPtr);

kelzo_status NetworkRunner::run_write_async(std::shared_ptr<WriterWrapper<kelzort::InputStream>> writer,
                                            EventPtr shutdown_event, BarrierPtr latency_barrier)
{
    LoopExit exit(shutdown_event, latency_barrier);
    const bool measure_latency = m_params.measure_hw_latency || m_params.measure_overall_latency;
    return run_async_rounds(std::move(writer), m_params.batch_size, latency_barrier, shutdown_event, measure_latency);
}

kelzo_status NetworkRunner::run_read_async(std::shared_ptr<ReaderWrapper<kelzort::OutputStream>> reader,
                                           EventPtr shutdown_event, BarrierPtr latency_barrier)
{
    LoopExit exit(shutdown_event, latency_barrier);
    const bool measure_latency = m_params.measure_hw_latency || m_params.measure_overall_latency;
    return run_async_rounds(std::move(reader), m_params.batch_size, latency_barrier, shutdown_event, measure_latency);
}
