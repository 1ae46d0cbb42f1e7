// The per-edge loops of the threaded modes: rounds of batch-size frames, lined up at the latency barrier when
// latency is measured, until the group is shut down (or the edges are stopped, when it cannot be) or a transfer
// fails.
#include "run2/network_runner.hpp"
#include "run2/transfer_failure.hpp"

#include "common/check.hpp"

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

// Runs transfer() batch_size times per round, until the edge's claim for a frame is refused (57: the edges were
// stopped without the group's shutdown). 63 (the group was shut down) ends it quietly too; any other failure is
// logged.
template <typename Transfer>
kelzo_status run_rounds(uint16_t batch_size, const BarrierPtr &latency_barrier, EdgeStop::Edge &edge, Transfer transfer)
{
    while (true) {
        if (nullptr != latency_barrier) {
            latency_barrier->arrive_and_wait();
        }
        for (uint16_t i = 0; i < batch_size; i++) {
            if (!edge.claim()) {
                return KELZO_SHUTDOWN_EVENT_SIGNALED;
            }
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
        TRY(ended, kelzort::Event::create_shared(kelzort::Event::State::not_signalled));
        std::shared_ptr<TransferFailure> failure(new (std::nothrow) TransferFailure());
        CHECK_NOT_NULL(failure, KELZO_OUT_OF_HOST_MEMORY);
        LoopHold sink(new (std::nothrow)
                          TransferSink(std::move(wrapper), std::move(completion_event), std::move(ended), failure));
        CHECK_NOT_NULL(sink, KELZO_OUT_OF_HOST_MEMORY);
        return sink;
    }

    // Gives the loop's count back and waits until the transfers in flight have completed: 4 when they have not
    // within the timeout. For an edge stopped without the group's shutdown, whose transfers complete in their
    // time; its buffers must not go before.
    static kelzo_status release_when_done(LoopHold sink, std::chrono::milliseconds timeout)
    {
        const auto ended = sink->m_ended;
        sink.reset();
        return ended->wait(timeout);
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

    // The first failure, read also once the sink is gone.
    std::shared_ptr<const TransferFailure> failure() const { return m_failure; }

private:
    static constexpr bool IS_READER = std::is_same<Wrapper, ReaderWrapper<kelzort::OutputStream>>::value;

    TransferSink(std::shared_ptr<Wrapper> wrapper, EventPtr completion_event, EventPtr ended,
                 std::shared_ptr<TransferFailure> failure)
        : m_wrapper(std::move(wrapper)), m_completion_event(std::move(completion_event)), m_ended(std::move(ended)),
          m_failure(std::move(failure))
    {}

    ~TransferSink()
    {
        // The reader or writer goes first: a loop told the transfers have ended may let its stream go.
        m_wrapper.reset();
        (void)m_ended->signal();
    }

    void complete(kelzo_status status)
    {
        m_failure->record(status);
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

    std::shared_ptr<Wrapper> m_wrapper;
    const EventPtr m_completion_event;
    const EventPtr m_ended;
    const std::shared_ptr<TransferFailure> m_failure;
    std::atomic<size_t> m_counts{1};
};

// Asynchronous transfers as fast as the stream's queue admits them; with latency measured, each one's
// completion is awaited, so one round is in flight at a time. A transfer that failed ends the loop with its
// status, also when the run was stopped before the loop saw it.
template <typename Wrapper>
kelzo_status run_async_rounds(std::shared_ptr<Wrapper> wrapper, uint16_t batch_size, const BarrierPtr &latency_barrier,
                              EdgeStop::Edge &edge, bool measure_latency)
{
    EventPtr completion_event;
    if (measure_latency) {
        TRY(event, kelzort::Event::create_shared(kelzort::Event::State::not_signalled));
        completion_event = event;
    }
    auto &stream = wrapper->get();
    const size_t frame_size = wrapper->frame_size();
    TRY(sink, TransferSink<Wrapper>::create(std::move(wrapper), completion_event));
    const auto failure = sink->failure();

    const auto status = run_rounds(batch_size, latency_barrier, edge, [&]() -> kelzo_status {
        if (KELZO_SUCCESS != failure->status()) {
            return failure->status();
        }
        auto status = stream.wait_for_async_ready(frame_size, ASYNC_READY_TIMEOUT);
        if (KELZO_STREAM_ABORT == status) {
            return status;
        }
        CHECK_SUCCESS(status);
        status = sink->launch();
        if ((KELZO_SUCCESS != status) || (nullptr == completion_event)) {
            return status;
        }
        // The end of the run does not cut this wait short: the group's shutdown completes the transfer with 63,
        // and when the group cannot be shut down the transfer completes in its time (the edges stop at one
        // frame count, so it has its peer).
        CHECK_SUCCESS(completion_event->wait(COMPLETION_TIMEOUT));
        return completion_event->reset();
    });
    if (KELZO_SHUTDOWN_EVENT_SIGNALED == status) {
        CHECK_SUCCESS(TransferSink<Wrapper>::release_when_done(std::move(sink), ASYNC_READY_TIMEOUT),
                      "The transfers in flight did not complete");
    }
    if ((KELZO_STREAM_ABORT == status) || (KELZO_SHUTDOWN_EVENT_SIGNALED == status)) {
        CHECK_SUCCESS(failure->status());
    }
    return status;
}

} // namespace

template <typename Writer>
kelzo_status NetworkRunner::run_write(std::shared_ptr<WriterWrapper<Writer>> writer, EventPtr shutdown_event,
                                      BarrierPtr latency_barrier, EdgeStop::Edge edge)
{
    LoopExit exit(shutdown_event, latency_barrier);
    return run_rounds(m_params.batch_size, latency_barrier, edge, [&writer]() { return writer->write(); });
}

template <typename Reader>
kelzo_status NetworkRunner::run_read(std::shared_ptr<ReaderWrapper<Reader>> reader, EventPtr shutdown_event,
                                     BarrierPtr latency_barrier, EdgeStop::Edge edge)
{
    LoopExit exit(shutdown_event, latency_barrier);
    return run_rounds(m_params.batch_size, latency_barrier, edge, [&reader]() { return reader->read(); });
}

template kelzo_status NetworkRunner::run_write<kelzort::InputStream>(
    std::shared_ptr<WriterWrapper<kelzort::InputStream>>, EventPtr, BarrierPtr, EdgeStop::Edge);
template kelzo_status NetworkRunner::run_write<kelzort::InputVStream>(
    std::shared_ptr<WriterWrapper<kelzort::InputVStream>>, EventPtr, BarrierPtr, EdgeStop::Edge);
template kelzo_status NetworkRunner::run_read<kelzort::OutputStream>(
    std::shared_ptr<ReaderWrapper<kelzort::OutputStream>>, EventPtr, BarrierPtr, EdgeStop::Edge);
template kelzo_status NetworkRunner::run_read<kelzort::OutputVStream>(
    std::shared_ptr<ReaderWrapper<kelzort::OutputVStream>>, EventPtr, BarrierPtr, EdgeStop::Edge);

kelzo_status NetworkRunner::run_write_async(std::shared_ptr<WriterWrapper<kelzort::InputStream>> writer,
                                            EventPtr shutdown_event, BarrierPtr latency_barrier, EdgeStop::Edge edge)
{
    LoopExit exit(shutdown_event, latency_barrier);
    const bool measure_latency = m_params.measure_hw_latency || m_params.measure_overall_latency;
    return run_async_rounds(std::move(writer), m_params.batch_size, latency_barrier, edge, measure_latency);
}

kelzo_status NetworkRunner::run_read_async(std::shared_ptr<ReaderWrapper<kelzort::OutputStream>> reader,
                                           EventPtr shutdown_event, BarrierPtr latency_barrier, EdgeStop::Edge edge)
{
    LoopExit exit(shutdown_event, latency_barrier);
    const bool measure_latency = m_params.measure_hw_latency || m_params.measure_overall_latency;
    return run_async_rounds(std::move(reader), m_params.batch_size, latency_barrier, edge, measure_latency);
}
