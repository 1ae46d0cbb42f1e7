// Raw streams over a group's simulated core.
#ifndef KELZORT_SIM_STREAMS_HPP
#define KELZORT_SIM_STREAMS_HPP

#include "kelzort/stream.hpp"
#include "model/model_infos.hpp"
#include "sim/frames/sim_async_transfers.hpp"
#include "sim/frames/sim_core.hpp"
#include "state/device_description.hpp"

#include <atomic>
#include <memory>
#include <string>

namespace kelzort {
namespace sim {

// Injected faults for the per-frame operations; the rules are looked at only when the device has one for them.
// With a journal, every write is journalled too (stream and frame hash), so a test can see which bytes reached
// the device.
struct StreamFaults {
    const DeviceDescription *device = nullptr;
    bool write = false;
    bool read = false;
    bool flush = false;
    bool journal_writes = false;

    static StreamFaults of(const DeviceDescription &device);
    kelzo_status check(bool enabled, const char *operation, const std::string &stream_name) const;
};

// What the raw input and output streams over a core have alike: the stream's description, its timeout and,
// for an asynchronous stream, its queue of transfers.
template <typename Base>
class SimStream : public Base {
public:
    // Transfers an asynchronous stream accepts at once: deep enough that a launcher woken once half of it is free
    // is back before the device runs out of queued transfers.
    static constexpr size_t ASYNC_QUEUE_SIZE = 32;

    size_t get_frame_size() const override { return m_info.hw_frame_size; }
    const kelzo_stream_info_t &get_info() const override { return m_info; }
    const std::string &name() const override { return m_name; }
    const std::string &network_name() const override { return m_network_name; }
    kelzo_stream_interface_t get_interface() const override { return m_interface; }
    std::chrono::milliseconds get_timeout() const override { return std::chrono::milliseconds(m_timeout_ms.load()); }
    kelzo_status set_timeout(std::chrono::milliseconds timeout) override
    {
        if (timeout.count() < 0) {
            return KELZO_INVALID_ARGUMENT;
        }
        m_timeout_ms = timeout.count();
        return KELZO_SUCCESS;
    }

    kelzo_status wait_for_async_ready(size_t transfer_size, std::chrono::milliseconds timeout) override
    {
        auto status = async_gate();
        if (KELZO_SUCCESS == status) {
            status = m_async->wait_for_ready(transfer_size, timeout);
        }
        // A shutdown during the wait may have emptied the queue before it aborted it.
        return (KELZO_SUCCESS == status) ? async_gate() : status;
    }
    Expected<size_t> get_async_max_queue_size() const override { return ASYNC_QUEUE_SIZE; }

    // Every queued transfer completes with 63; returns once their completion functions have run.
    void abort_async_transfers()
    {
        if (m_async) {
            m_async->abort();
        }
    }

protected:
    SimStream(GroupCore &core, size_t index, const model::Stream &description, const std::string &network_name,
              kelzo_stream_interface_t stream_interface, StreamFaults faults, bool async)
        : m_core(core), m_index(index), m_info(make_stream_info(description)), m_name(description.name),
          m_network_name(network_name), m_interface(stream_interface), m_faults(faults),
          m_timeout_ms(KELZO_DEFAULT_STREAM_TIMEOUT_MS), m_async_flag(async)
    {}

    // Made by the derived stream, whose blocking operation performs the transfers.
    void start_async_transfers(AsyncTransfers::Transfer transfer)
    {
        if (m_async_flag) {
            m_async = std::make_shared<AsyncTransfers>(ASYNC_QUEUE_SIZE, m_info.hw_frame_size, std::move(transfer));
        }
    }

    // Called first by the derived stream's destructor, whose members the transfers use. The stream may go on the
    // transfers' own thread (a completion function held the last owner of the group), which cannot join itself:
    // the thread then keeps the transfers and ends them after its loop.
    void end_async_transfers()
    {
        if (!m_async) {
            return;
        }
        if (m_async->on_own_thread()) {
            m_async->hand_over(m_async);
        }
        m_async->stop();
        m_async.reset();
    }

    // Which kind of operation the stream accepts: 6 for the other kind; then 63 and 43 as the core says.
    kelzo_status sync_gate() const { return m_async ? KELZO_INVALID_OPERATION : KELZO_SUCCESS; }
    kelzo_status async_gate() const
    {
        if (!m_async) {
            return KELZO_INVALID_OPERATION;
        }
        if (m_core.is_shut_down()) {
            return KELZO_STREAM_ABORT;
        }
        return m_core.is_active() ? KELZO_SUCCESS : KELZO_NETWORK_GROUP_NOT_ACTIVATED;
    }

    // Launches one transfer; its completion calls the caller's function with its record.
    kelzo_status launch_async(MemoryView buffer, const typename Base::TransferDoneCallback &callback)
    {
        const auto status = async_gate();
        if (KELZO_SUCCESS != status) {
            return status;
        }
        return m_async->launch(buffer, callback);
    }

    GroupCore &m_core;
    const size_t m_index;
    const kelzo_stream_info_t m_info;
    const std::string m_name;
    const std::string m_network_name;
    const kelzo_stream_interface_t m_interface;
    const StreamFaults m_faults;
    std::atomic<int64_t> m_timeout_ms;
    const bool m_async_flag;
    std::shared_ptr<AsyncTransfers> m_async; // last: its thread uses the members above
};

class SimInputStream final : public SimStream<InputStream> {
public:
    SimInputStream(GroupCore &core, size_t index, const std::string &network_name,
                   kelzo_stream_interface_t stream_interface, StreamFaults faults, bool async);
    ~SimInputStream() override { end_async_transfers(); }

    kelzo_status write(const MemoryView &buffer) override;
    kelzo_status flush() override;
    // With a caller's timeout (virtual streams keep their own).
    kelzo_status write(const MemoryView &buffer, std::chrono::milliseconds timeout);
    kelzo_status flush(std::chrono::milliseconds timeout);
    size_t get_pending_frames_count() const override { return m_core.pending_input_frames(m_index); }
    kelzo_status write_async(const MemoryView &buffer, const TransferDoneCallback &user_callback) override;

private:
    kelzo_status transfer(const MemoryView &buffer, std::chrono::milliseconds timeout,
                          const GroupCore::BeforeSleep *before_sleep = nullptr);
};

class SimOutputStream final : public SimStream<OutputStream> {
public:
    SimOutputStream(GroupCore &core, size_t index, const std::string &network_name,
                    kelzo_stream_interface_t stream_interface, StreamFaults faults, bool async);
    ~SimOutputStream() override { end_async_transfers(); }

    kelzo_status read(MemoryView buffer) override;
    kelzo_status read(MemoryView buffer, std::chrono::milliseconds timeout);
    size_t get_pending_frames_count() const override { return m_core.pending_output_frames(m_index); }
    kelzo_status read_async(MemoryView buffer, const TransferDoneCallback &user_callback) override;

private:
    kelzo_status transfer(MemoryView buffer, std::chrono::milliseconds timeout,
                          const GroupCore::BeforeSleep *before_sleep = nullptr);
};

} // namespace sim
} // namespace kelzort

#endif
