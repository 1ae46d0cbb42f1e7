// The simulated core of one configured network group.
//
// Each input and output stream has a bounded device queue. A network fires when each of its inputs holds a
// frame and each of its outputs has room: it takes one frame from every input and produces one frame on every
// output (sim_output_function.hpp); the outputs become readable after the group's hardware latency. Fires are
// paced at the group's frame rate (0: as fast as the host allows), on simulated time (sim_timing.hpp). Each
// network has its own lock, under which its frames fire one at a time, so they keep their order. A paced
// network's thread fires its frames at their times; an unpaced network's frame fires at once on the thread of
// the write or read that let it fire, so that a frame crosses no thread it need not. A thread is woken only
// when it can proceed.
//
// Only what the outputs depend on travels through the queues: a write hashes the caller's frame as it hands it
// over, and a read fills the caller's buffer, so each frame's bytes are touched once on the way in and once on
// the way out.
#ifndef KELZORT_SIM_CORE_HPP
#define KELZORT_SIM_CORE_HPP

#include "kelzort/expected.hpp"
#include "kelzort/model_description.hpp"
#include "sim/frames/sim_device_turns.hpp"
#include "sim/frames/sim_timing.hpp"
#include "support/adaptive_mutex.hpp"
#include "support/fork_generation.hpp"
#include "support/spin_wait.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelzort {
namespace sim {

class GroupCore final {
public:
    using Clock = SimClock;
    static constexpr size_t QUEUE_CAPACITY = 4;
    // Frames of a network inside their latency at once, at most.
    static constexpr size_t MAX_IN_FLIGHT = 4096;
    // How far behind its slots a network may fall and still make the time up: host threads that a busy machine
    // holds back for a few milliseconds cost the device nothing.
    static constexpr auto CATCH_UP = std::chrono::milliseconds(20);
    static constexpr size_t CATCH_UP_PERIODS = 4; // at least

    // `scheduled`: the group runs without activation. `turns`: the device's time, shared with the other groups
    // scheduled on it (sim_device_turns.hpp); null for a device of its own. The description must outlive the core.
    GroupCore(const model::NetworkGroup &group, bool scheduled, std::shared_ptr<DeviceTurns> turns = nullptr);
    ~GroupCore();
    GroupCore(const GroupCore &) = delete;
    GroupCore &operator=(const GroupCore &) = delete;

    // Stream indices: inputs and outputs are numbered separately, network by network, in model order.
    size_t inputs_count() const { return m_inputs.size(); }
    size_t outputs_count() const { return m_outputs.size(); }
    const model::Stream &input_description(size_t index) const { return *m_inputs[index]->description; }
    const model::Stream &output_description(size_t index) const { return *m_outputs[index]->description; }
    size_t input_network(size_t index) const { return m_inputs[index]->network; }
    size_t output_network(size_t index) const { return m_outputs[index]->network; }

    // Called, under the network's lock, each time a write or read is about to sleep for the device: a caller
    // with work queued behind it can hand that work's producers their turn then.
    using BeforeSleep = std::function<void()>;

    kelzo_status write(size_t input, const uint8_t *data, size_t size, std::chrono::milliseconds timeout,
                       const BeforeSleep *before_sleep = nullptr);
    kelzo_status flush(size_t input, std::chrono::milliseconds timeout);
    kelzo_status read(size_t output, uint8_t *data, size_t size, std::chrono::milliseconds timeout,
                      const BeforeSleep *before_sleep = nullptr);
    size_t pending_input_frames(size_t input) const;
    size_t pending_output_frames(size_t output) const;

    // Activation gates the streams of a group that is not scheduled; deactivation drops the frames held.
    void set_active(bool active);
    bool is_active() const;
    kelzo_status wait_for_activation(std::chrono::milliseconds timeout);

    // The group's share of the device's time (no effect without shared time, or without a rate).
    void set_scheduler_threshold(uint32_t threshold);
    void set_scheduler_timeout(std::chrono::milliseconds timeout);
    void set_scheduler_priority(uint8_t priority);

    // Every blocked and later operation ends with KELZO_STREAM_ABORT. Idempotent.
    void shutdown();
    bool is_shut_down() const;

    // In the child of a fork made since: the networks' threads are the parent's. The owner abandons the core
    // rather than destroying it; it changes nothing any more, and its operations that would wait give 8.
    bool inherited() const { return m_generation.inherited(); }

    // Mean time from a network's frames firing to their outputs being ready (the declared hardware latency);
    // 65 before any frame.
    Expected<std::chrono::nanoseconds> average_latency(size_t network) const;
    size_t networks_count() const { return m_networks.size(); }

private:
    struct InputFrame {
        uint64_t hash;
        SimTime arrival;
    };
    struct OutputFrame {
        uint64_t index; // the network's frame number
        uint64_t checksum;
    };
    struct InputQueue {
        const model::Stream *description = nullptr;
        size_t network = 0;
        std::deque<InputFrame> frames;
        // Fire times of the last frames taken, by frame number: a frame written into a full queue arrives when
        // the frame QUEUE_CAPACITY before it fired.
        std::array<SimTime, QUEUE_CAPACITY> fired{};
        uint64_t pushed = 0;
        uint64_t taken = 0;
        size_t flushers = 0;
        std::condition_variable changed; // room for writers, emptiness for flushers
        support::SpinBudget spin_budget; // of writers waiting for room
    };
    struct OutputQueue {
        OutputQueue(const model::Stream *stream, size_t network_index)
            : description(stream), network(network_index), timing(QUEUE_CAPACITY, MAX_IN_FLIGHT)
        {}
        const model::Stream *description;
        size_t network;
        uint32_t position = 0; // among the network's outputs
        std::deque<OutputFrame> frames;
        OutputTiming timing;
        std::condition_variable changed; // a frame for readers
        support::SpinBudget spin_budget; // of readers waiting for a frame
    };
    enum class CoreWait { NOTHING, INPUT, ROOM, TIME };
    struct alignas(64) Network { // networks share no cache line
        Network(SimClock::duration period, SimClock::duration catch_up) : pacing(period, catch_up) {}
        mutable support::AdaptiveMutex mutex;
        std::condition_variable core_changed; // wakes the network's thread
        std::atomic<uint64_t> changes{0};     // bumped on every change of the queues, for spinning waiters
        CoreWait core_waits = CoreWait::NOTHING;
        std::vector<size_t> inputs;
        std::vector<size_t> outputs;
        Pacing pacing;
        SimTime last_fire{};
        std::optional<SimTime> granted; // when the next frame's device time starts, once its turn granted it
        uint64_t frames_done = 0;
        double latency_sum_ns = 0.0;
        uint64_t latency_count = 0;
        std::thread thread;
    };
    struct Fire {
        SimTime slot;
        SimTime time;
    };

    kelzo_status gate() const; // 63 after shutdown, 43 when not active
    bool inputs_ready(const Network &network) const;
    bool frame_ready() const;                           // some network has its inputs; takes the networks' locks
    bool next_fire(Network &network, Fire &fire) const; // under the network's lock; false: must wait for a read
    void drop_frames(Network &network);
    void notify_all(Network &network);
    static void changed(Network &network);
    // Watches the network for a change without its lock, once per wait (`spun`); false when it did not.
    bool spin(Network &network, std::unique_lock<std::mutex> &lock, support::SpinBudget &budget, bool &spun) const;
    bool fires_inline() const { return Clock::duration::zero() == m_period; }
    void fire(Network &network, const Fire &fire); // under the network's lock
    void fire_due(Network &network);               // unpaced: fires what can fire by now, under the lock
    void run_network(size_t index);

    const model::NetworkGroup &m_group;
    const bool m_scheduled;
    const Clock::duration m_latency;
    const Clock::duration m_period; // zero: no pacing

    std::atomic<bool> m_active{false};
    std::atomic<bool> m_shut_down{false};
    mutable std::mutex m_activation_mutex;
    std::condition_variable m_activation_changed;
    std::vector<std::unique_ptr<InputQueue>> m_inputs;
    std::vector<std::unique_ptr<OutputQueue>> m_outputs;
    std::vector<std::unique_ptr<Network>> m_networks;
    std::shared_ptr<DeviceTurns> m_turns;
    DeviceTurns::GroupId m_turn_id = 0;
    const support::ForkGeneration m_generation;
};

} // namespace sim
} // namespace kelzort

#endif
