// The per-edge loops of the threaded modes: rounds of batch-size frames, lined up at the latency barrier when
// latency is measured, until the group is shut down or a transfer fails.
#include "run2/network_runner.hpp"
#include "run2/transfer_failure.hpp"

#include "common/check.hpp"
#include "common/event_internal.hpp"

#include <functional>
#include <memory>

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

// Asynchronous transfers as fast as the stream's queue admits them; with latency measured, each one's
// completion is awaited, so one round is in flight at a time. launch(on_done) starts one transfer, whose
// completion calls on_done with its status. A transfer that failed ends the loop with its status, also when the
// run was stopped before the loop saw it.
template <typename Wrapper, typename Launch>
kelzo_status run_async_rounds(Wrapper &wrapper, uint16_t batch_size, const BarrierPtr &latency_barrier,
                              const EventPtr &shutdown_event, bool measure_latency, Launch launch)
{
    EventPtr completion_event;
    std::unique_ptr<kelzort::WaitOrShutdown> completion_wait;
    if (measure_latency) {
        TRY(event, kelzort::Event::create_shared(kelzort::Event::State::not_signalled));
        completion_event = event;
        completion_wait = std::make_unique<kelzort::WaitOrShutdown>(completion_event, shutdown_event);
    }
    const auto failure = std::make_shared<TransferFailure>();
    const std::function<void(kelzo_status)> on_done = [completion_event, failure](kelzo_status status) {
        failure->record(status);
        if (nullptr != completion_event) {
            (void)completion_event->signal();
        }
    };

    const auto status = run_rounds(batch_size, latency_barrier, [&]() -> kelzo_status {
        if (KELZO_SUCCESS != failure->status()) {
            return failure->status();
        }
        auto status = wrapper.get().wait_for_async_ready(wrapper.frame_size(), ASYNC_READY_TIMEOUT);
        if (KELZO_STREAM_ABORT == status) {
            return status;
        }
        CHECK_SUCCESS(status);
        status = launch(on_done);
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
        CHECK_SUCCESS(failure->status());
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
    return run_async_rounds(*writer, m_params.batch_size, latency_barrier, shutdown_event, measure_latency,
                            [&writer](const std::function<void(kelzo_status)> &on_done) {
                                return writer->write_async([on_done](const kelzort::InputStream::CompletionInfo &info) {
                                    on_done(info.status);
                                });
                            });
}

kelzo_status NetworkRunner::run_read_async(std::shared_ptr<ReaderWrapper<kelzort::OutputStream>> reader,
                                           EventPtr shutdown_event, BarrierPtr latency_barrier)
{
    LoopExit exit(shutdown_event, latency_barrier);
    const bool measure_latency = m_params.measure_hw_latency || m_params.measure_overall_latency;
    return run_async_rounds(*reader, m_params.batch_size, latency_barrier, shutdown_event, measure_latency,
                            [&reader](const std::function<void(kelzo_status)> &on_done) {
                                return reader->read_async([on_done](const kelzort::OutputStream::CompletionInfo &info) {
                                    on_done(info.status);
                                });
                            });
}
