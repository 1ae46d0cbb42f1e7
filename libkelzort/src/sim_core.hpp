// The simulated core of one configured network group.
//
// Each input and output stream has a bounded device queue. A network fires when each of its inputs holds a
// frame and each of its outputs has room: it takes one frame from every input and produces one frame on every
// output (sim_output_function.hpp); the outputs become readable after the group's hardware latency. Fires are
// paced at the group's frame rate (0: as fast as the host allows). One thread per network runs the fires, so a
// network's frames keep their order.
#ifndef KELZORT_SIM_CORE_HPP
#define KELZORT_SIM_CORE_HPP

#include "kelzort/expected.hpp"
#include "kelzort/model_description.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelzort {
namespace sim {

class GroupCore final {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t QUEUE_CAPACITY = 4;

    // `scheduled`: the group runs without activation. The description must outlive the core.
    GroupCore(const model::NetworkGroup &group, bool scheduled);
    ~GroupCore();
    GroupCore(const GroupCore &) = delete;
    GroupCore &operator=(const GroupCore &) = delete;

    // Stream indices: inputs and outputs are numbered separately, network by network, in model order.
    size_t inputs_count() const { return m_inputs.size(); }
    size_t outputs_count() const { return m_outputs.size(); }
    const model::Stream &input_description(size_t index) const { return *m_inputs[index].description; }
    const model::Stream &output_description(size_t index) const { return *m_outputs[index].description; }
    size_t input_network(size_t index) const { return m_inputs[index].network; }
    size_t output_network(size_t index) const { return m_outputs[index].network; }

    kelzo_status write(size_t input, const uint8_t *data, size_t size, std::chrono::milliseconds timeout);
    kelzo_status flush(size_t input, std::chrono::milliseconds timeout);
    kelzo_status read(size_t output, uint8_t *data, size_t size, std::chrono::milliseconds timeout);
    size_t pending_input_frames(size_t input) const;
    size_t pending_output_frames(size_t output) const;

    // Activation gates the streams of a group that is not scheduled; deactivation drops the frames held.
    void set_active(bool active);
    bool is_active() const;
    kelzo_status wait_for_activation(std::chrono::milliseconds timeout);

    // Every blocked and later operation ends with KELZO_STREAM_ABORT. Idempotent.
    void shutdown();
    bool is_shut_down() const;

    // Mean time from a network's last input frame arriving to its outputs being ready; 65 before any frame.
    Expected<std::chrono::nanoseconds> average_latency(size_t network) const;
    size_t networks_count() const { return m_networks.size(); }

private:
    struct Frame {
        std::vector<uint8_t> data;
        Clock::time_point time; // arrival (inputs) or readiness (outputs)
    };
    struct StreamQueue {
        const model::Stream *description = nullptr;
        size_t network = 0;
        std::deque<Frame> frames;
        std::vector<std::vector<uint8_t>> spare; // recycled frame memory
    };
    struct NetworkState {
        std::vector<size_t> inputs;
        std::vector<size_t> outputs;
        uint64_t frames_done = 0;
        Clock::time_point next_fire{};
        double latency_sum_ns = 0.0;
        uint64_t latency_count = 0;
        std::thread thread;
    };

    kelzo_status gate() const; // under the lock: 63 after shutdown, 43 when not active
    std::vector<uint8_t> take_spare(StreamQueue &queue, size_t size);
    bool can_fire(const NetworkState &network) const;
    void run_network(size_t index);

    const model::NetworkGroup &m_group;
    const bool m_scheduled;
    const Clock::duration m_latency;
    const Clock::duration m_period; // zero: no pacing

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_active;
    bool m_shut_down = false;
    std::vector<StreamQueue> m_inputs;
    std::vector<StreamQueue> m_outputs;
    std::vector<NetworkState> m_networks;
};

} // namespace sim
} // namespace kelzort

#endif
