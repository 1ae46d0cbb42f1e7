// Raw streams over a group's simulated core.
#ifndef KELZORT_SIM_STREAMS_HPP
#define KELZORT_SIM_STREAMS_HPP

#include "device_description.hpp"
#include "kelzort/stream.hpp"
#include "model_infos.hpp"
#include "sim_core.hpp"

#include <atomic>
#include <string>

namespace kelzort {
namespace sim {

// Injected faults for the per-frame operations; the rules are looked at only when the device has one for them.
struct StreamFaults {
    // Null turns every check into success.
    const DeviceDescription *device = nullptr;
    // These flags are set when the device has at least one rule for the operation. They let check
    // skip the rule search on the per-frame path.
    bool write = false;
    bool read = false;
    bool flush = false;

    static StreamFaults of(const DeviceDescription &device);
    kelzo_status check(bool enabled, const char *operation, const std::string &stream_name) const;
};

// What the raw input and output streams over a core have alike: the stream's description and its timeout.
template <typename Base>
class SimStream : public Base {
public:
    // The frame size comes from the stream info built by make_stream_info, and reads and writes
    // are expected in this size.
    size_t get_frame_size() const override { return m_info.hw_frame_size; }
    const kelzo_stream_info_t &get_info() const override { return m_info; }
    const std::string &name() const override { return m_name; }
    const std::string &network_name() const override { return m_network_name; }
    kelzo_stream_interface_t get_interface() const override { return m_interface; }
    // Atomic, so a timeout changed from another thread is seen by the next blocking call without a
    // lock.
    std::chrono::milliseconds get_timeout() const override { return std::chrono::milliseconds(m_timeout_ms.load()); }
    kelzo_status set_timeout(std::chrono::milliseconds timeout) override
    {
        // Negative timeouts are rejected. Zero is accepted and passed to the core as is.
        if (timeout.count() < 0) {
            return KELZO_INVALID_ARGUMENT;
        }
        m_timeout_ms = timeout.count();
        return KELZO_SUCCESS;
    }

protected:
    // Only the derived input and output streams construct this base. Each starts with the
    // library's default stream timeout.
    SimStream(GroupCore &core, size_t index, const model::Stream &description, const std::string &network_name,
              kelzo_stream_interface_t stream_interface, StreamFaults faults)
        : m_core(core), m_index(index), m_info(make_stream_info(description)), m_name(description.name),
          m_network_name(network_name), m_interface(stream_interface), m_faults(faults),
          m_timeout_ms(KELZO_DEFAULT_STREAM_TIMEOUT_MS)
    {}

    // A plain reference, so the core must outlive the stream.
    GroupCore &m_core;
    // Inputs and outputs are numbered separately in the core, so this counts among one kind only.
    const size_t m_index;
    const kelzo_stream_info_t m_info;
    const std::string m_name;
    const std::string m_network_name;
    const kelzo_stream_interface_t m_interface;
    const StreamFaults m_faults;
    std::atomic<int64_t> m_timeout_ms;
};

class SimInputStream final : public SimStream<InputStream> {
public:
    SimInputStream(GroupCore &core, size_t index, const std::string &network_name, kelzo_stream_interface_t stream_interface,
                   StreamFaults faults);

    kelzo_status write(const MemoryView &buffer) override;
    kelzo_status flush() override;
    // With a caller's timeout (virtual streams keep their own).
    kelzo_status write(const MemoryView &buffer, std::chrono::milliseconds timeout);
    kelzo_status flush(std::chrono::milliseconds timeout);
    // Counts the frames held in the core's device queue for this input, which holds at most
    // QUEUE_CAPACITY frames.
    size_t get_pending_frames_count() const override { return m_core.pending_input_frames(m_index); }
};

class SimOutputStream final : public SimStream<OutputStream> {
public:
    SimOutputStream(GroupCore &core, size_t index, const std::string &network_name, kelzo_stream_interface_t stream_interface,
                    StreamFaults faults);

    kelzo_status read(MemoryView buffer) override;
    kelzo_status read(MemoryView buffer, std::chrono::milliseconds timeout);
    // Counts only frames whose readiness time has been set by a fire. This count can include
    // frames still inside the group's latency.
    size_t get_pending_frames_count() const override { return m_core.pending_output_frames(m_index); }
};

} // namespace sim
} // namespace kelzort

#endif
