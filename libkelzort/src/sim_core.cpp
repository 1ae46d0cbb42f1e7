/*
 * Runs one simulated network group with one thread per network. Each thread waits until all of its
 * network's inputs hold a frame and every output has room, then fires at a paced simulated time.
 * It fills the outputs from an input checksum and publishes them as ready after the group's
 * latency. Host writes, flushes and reads meet that thread on the network's mutex and condition
 * variables, and core_waits tells them which event the thread awaits, so they notify only then.
 * Activation and shutdown are set under a separate mutex and checked through gate under each
 * network's mutex. Buffers are reused through per-queue spare lists.
 */
#include "sim_core.hpp"
#include "sim_output_function.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace kelzort {
namespace sim {

namespace {
// recycle frees any buffer beyond this many spares per queue.
constexpr size_t MAX_SPARE_FRAMES = GroupCore::QUEUE_CAPACITY + 2;

GroupCore::Clock::duration frame_period(double fps)
{
    // Zero or negative fps gives a zero period, which leaves Pacing unpaced.
    if (fps <= 0.0) {
        return GroupCore::Clock::duration::zero();
    }
    // Example: 30 fps gives 1/30 s, about 33.3 ms.
    return std::chrono::duration_cast<GroupCore::Clock::duration>(std::chrono::duration<double>(1.0 / fps));
}

// Enough room inside the latency for the declared rate to fill it, catching up included.
size_t in_flight_limit(GroupCore::Clock::duration latency, GroupCore::Clock::duration period)
{
    if (period == GroupCore::Clock::duration::zero()) {
        return GroupCore::MIN_IN_FLIGHT;
    }
    // Example: a 50 ms latency with a 20 ms period gives ceil(2.5) = 3 periods, so the limit is 3
    // + QUEUE_CAPACITY + 1, but never below MIN_IN_FLIGHT.
    const auto periods = static_cast<size_t>(std::ceil(static_cast<double>(latency.count()) /
                                                        static_cast<double>(period.count())));
    return std::max(GroupCore::MIN_IN_FLIGHT, periods + GroupCore::QUEUE_CAPACITY + 1);
}

GroupCore::Clock::time_point deadline_after(std::chrono::milliseconds timeout)
{
    const auto now = GroupCore::Clock::now();
    // Keep far-away deadlines from overflowing the clock.
    if (timeout > std::chrono::hours(24 * 365)) {
        return GroupCore::Clock::time_point::max();
    }
    return now + timeout;
}

// The network's thread keeps to simulated time: the default timer slack would make every paced wake late.
void tighten_timer_slack()
{
#ifdef __linux__
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}
} // namespace

// Queues are built in network order. Each network stores its queues' global indexes, and each
// queue stores its network.
GroupCore::GroupCore(const model::NetworkGroup &group, bool scheduled)
    : m_group(group), m_scheduled(scheduled), m_latency(std::chrono::microseconds(group.hw_latency_us)),
      m_period(frame_period(group.frame_rate_fps))
{
    const auto in_flight = in_flight_limit(m_latency, m_period);
    for (size_t n = 0; n < group.networks.size(); n++) {
        const auto &network = group.networks[n];
        auto state = std::make_unique<Network>(m_period);
        for (const auto &stream : network.inputs) {
            state->inputs.push_back(m_inputs.size());
            m_inputs.push_back(std::make_unique<InputQueue>());
            m_inputs.back()->description = &stream;
            m_inputs.back()->network = n;
        }
        for (const auto &stream : network.outputs) {
            state->outputs.push_back(m_outputs.size());
            m_outputs.push_back(std::make_unique<OutputQueue>(&stream, n, in_flight));
        }
        m_networks.push_back(std::move(state));
    }
    // Threads start only once every network and queue exists, because each thread reads the shared
    // vectors.
    for (size_t n = 0; n < m_networks.size(); n++) {
        m_networks[n]->thread = std::thread([this, n]() { run_network(n); });
    }
}

GroupCore::~GroupCore()
{
    // Shutdown wakes every wait, so the threads can return before they are joined.
    shutdown();
    for (auto &network : m_networks) {
        if (network->thread.joinable()) {
            network->thread.join();
        }
    }
}

// Called under the network's mutex. Scheduled groups need no activation.
kelzo_status GroupCore::gate() const
{
    if (m_shut_down) {
        return KELZO_STREAM_ABORT;
    }
    if (!m_scheduled && !m_active) {
        return KELZO_NETWORK_GROUP_NOT_ACTIVATED;
    }
    return KELZO_SUCCESS;
}

// Reuses the most recently recycled buffer, resized to the frame size.
GroupCore::Bytes GroupCore::take_spare(std::vector<Bytes> &spare, size_t size)
{
    Bytes buffer;
    if (!spare.empty()) {
        buffer = std::move(spare.back());
        spare.pop_back();
    }
    buffer.resize(size);
    return buffer;
}

void GroupCore::recycle(std::vector<Bytes> &spare, Bytes &&frame)
{
    if (spare.size() < MAX_SPARE_FRAMES) {
        spare.push_back(std::move(frame));
    }
}

kelzo_status GroupCore::write(size_t input, const uint8_t *data, size_t size, std::chrono::milliseconds timeout)
{
    auto &queue = *m_inputs.at(input);
    // The size must match the stream's frame size exactly.
    if ((size != queue.description->frame_size) || (nullptr == data)) {
        return KELZO_INVALID_ARGUMENT;
    }
    auto &network = *m_networks[queue.network];
    const auto deadline = deadline_after(timeout);
    Bytes frame;
    {
        std::lock_guard<std::mutex> lock(network.mutex);
        const auto status = gate();
        if (KELZO_SUCCESS != status) {
            return status;
        }
        // Only the buffer is taken under the lock; the copy runs outside it.
        frame = take_spare(queue.spare, size);
    }
    std::memcpy(frame.data(), data, size);
    const auto copied = Clock::now();

    std::unique_lock<std::mutex> lock(network.mutex);
    // Waits for room or a gate failure. A timeout counts only if the gate still passes.
    const bool ready = queue.changed.wait_until(lock, deadline, [&]() {
        return (KELZO_SUCCESS != gate()) || (queue.frames.size() < QUEUE_CAPACITY);
    });
    auto status = gate();
    if ((KELZO_SUCCESS == status) && !ready) {
        status = KELZO_TIMEOUT;
    }
    if (KELZO_SUCCESS != status) {
        recycle(queue.spare, std::move(frame));
        return status;
    }
    // A frame that found the queue full arrived when the frame that made room for it fired.
    auto arrival = copied;
    if (queue.pushed >= QUEUE_CAPACITY) {
        arrival = std::max(arrival, queue.fired[queue.pushed % QUEUE_CAPACITY]);
    }
    const bool was_empty = queue.frames.empty();
    queue.frames.push_back(std::move(frame));
    queue.arrivals.push_back(arrival);
    queue.pushed++;
    // The network thread waiting on input only needs waking when the queue leaves empty.
    if (was_empty && (CoreWait::INPUT == network.core_waits)) {
        network.core_changed.notify_one();
    }
    return KELZO_SUCCESS;
}

kelzo_status GroupCore::flush(size_t input, std::chrono::milliseconds timeout)
{
    auto &queue = *m_inputs.at(input);
    auto &network = *m_networks[queue.network];
    const auto deadline = deadline_after(timeout);
    std::unique_lock<std::mutex> lock(network.mutex);
    // While flushers is nonzero, the network thread notifies when this queue empties.
    queue.flushers++;
    const bool done = queue.changed.wait_until(lock, deadline, [&]() {
        return (KELZO_SUCCESS != gate()) || queue.frames.empty();
    });
    queue.flushers--;
    const auto status = gate();
    if (KELZO_SUCCESS != status) {
        return status;
    }
    // A gate failure takes precedence over the flush outcome.
    return done ? KELZO_SUCCESS : KELZO_TIMEOUT;
}

kelzo_status GroupCore::read(size_t output, uint8_t *data, size_t size, std::chrono::milliseconds timeout)
{
    auto &queue = *m_outputs.at(output);
    if ((size != queue.description->frame_size) || (nullptr == data)) {
        return KELZO_INVALID_ARGUMENT;
    }
    auto &network = *m_networks[queue.network];
    const auto called = Clock::now();
    const auto deadline = deadline_after(timeout);
    std::unique_lock<std::mutex> lock(network.mutex);
    while (true) {
        const auto status = gate();
        if (KELZO_SUCCESS != status) {
            return status;
        }
        const auto now = Clock::now();
        // A frame is readable only once its simulated ready time has passed, even though it
        // already sits in frames.
        if (!queue.timing.empty() && (queue.timing.front_ready() <= now)) {
            break;
        }
        if (now >= deadline) {
            return KELZO_TIMEOUT;
        }
        // An empty queue waits for the network's thread; a frame inside its latency only for its time.
        auto wake = deadline;
        if (!queue.timing.empty()) {
            wake = std::min(wake, queue.timing.front_ready());
        }
        // The loop re-checks after every wake, whether spurious, timed or notified.
        queue.changed.wait_until(lock, wake);
    }
    auto frame = std::move(queue.frames.front());
    queue.frames.pop_front();
    // The read counts at the later of the call and readiness. For example, a call at 10 for a
    // frame ready at 15 counts as read at 15.
    queue.timing.pop(std::max(called, queue.timing.front_ready()));
    // Only a thread blocked on output room needs this wake.
    if (CoreWait::ROOM == network.core_waits) {
        network.core_changed.notify_one();
    }
    // The frame has already left the queue, so the copy runs unlocked.
    lock.unlock();

    std::memcpy(data, frame.data(), size);

    // The lock is taken again only to return the buffer to the spares.
    lock.lock();
    recycle(queue.spare, std::move(frame));
    return KELZO_SUCCESS;
}

size_t GroupCore::pending_input_frames(size_t input) const
{
    const auto &queue = *m_inputs.at(input);
    std::lock_guard<std::mutex> lock(m_networks[queue.network]->mutex);
    return queue.frames.size();
}

size_t GroupCore::pending_output_frames(size_t output) const
{
    const auto &queue = *m_outputs.at(output);
    std::lock_guard<std::mutex> lock(m_networks[queue.network]->mutex);
    // Frames still inside their latency are not counted.
    return queue.timing.ready_count(Clock::now());
}

void GroupCore::notify_all(Network &network)
{
    network.core_changed.notify_all();
    for (auto input : network.inputs) {
        m_inputs[input]->changed.notify_all();
    }
    for (auto output : network.outputs) {
        m_outputs[output]->changed.notify_all();
    }
}

// Runs under the network's mutex. Bumping the epoch makes any frame being computed discard its
// outputs.
void GroupCore::drop_frames(Network &network)
{
    for (auto input : network.inputs) {
        auto &queue = *m_inputs[input];
        queue.frames.clear();
        queue.arrivals.clear();
        // Resetting pushed and taken restarts the fired ring; write reads it again only after C
        // more writes.
        queue.pushed = 0;
        queue.taken = 0;
    }
    for (auto output : network.outputs) {
        auto &queue = *m_outputs[output];
        queue.frames.clear();
        queue.timing.clear();
    }
    // The next frame starts the schedule afresh.
    network.pacing.restart();
    network.last_fire = SimTime{};
    network.epoch++;
}

void GroupCore::set_active(bool active)
{
    {
        std::lock_guard<std::mutex> lock(m_activation_mutex);
        // Deactivation then drops every network's queued frames, each under its own mutex.
        m_active = active;
        m_activation_changed.notify_all();
    }
    for (auto &network : m_networks) {
        std::lock_guard<std::mutex> lock(network->mutex);
        if (!active) {
            drop_frames(*network);
        }
        notify_all(*network);
    }
}

bool GroupCore::is_active() const
{
    return m_scheduled || m_active;
}

kelzo_status GroupCore::wait_for_activation(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_activation_mutex);
    // Returns at once for scheduled groups.
    const bool active = m_activation_changed.wait_until(lock, deadline_after(timeout), [&]() {
        return m_shut_down || m_scheduled || m_active;
    });
    if (m_shut_down) {
        return KELZO_STREAM_ABORT;
    }
    return active ? KELZO_SUCCESS : KELZO_TIMEOUT;
}

void GroupCore::shutdown()
{
    {
        std::lock_guard<std::mutex> lock(m_activation_mutex);
        // The flag is set before the wakes, so every woken waiter sees it.
        m_shut_down = true;
        m_activation_changed.notify_all();
    }
    for (auto &network : m_networks) {
        std::lock_guard<std::mutex> lock(network->mutex);
        notify_all(*network);
    }
}

bool GroupCore::is_shut_down() const
{
    return m_shut_down;
}

Expected<std::chrono::nanoseconds> GroupCore::average_latency(size_t network) const
{
    const auto &state = *m_networks.at(network);
    std::lock_guard<std::mutex> lock(state.mutex);
    // No frame has been published yet.
    if (0 == state.latency_count) {
        return KELZO_NOT_AVAILABLE;
    }
    // Each recorded span is ready − fire, which equals m_latency, so the average reports that
    // latency.
    return std::chrono::nanoseconds(static_cast<int64_t>(state.latency_sum_ns / static_cast<double>(state.latency_count)));
}

bool GroupCore::inputs_ready(const Network &network) const
{
    if (!m_scheduled && !m_active) {
        return false;
    }
    for (auto input : network.inputs) {
        if (m_inputs[input]->frames.empty()) {
            return false;
        }
    }
    return true;
}

// The frame set is complete when its last input arrives. The fire is no earlier than the slot,
// that arrival, or the previous fire.
bool GroupCore::next_fire(Network &network, Fire &fire) const
{
    SimTime arrival{};
    for (auto input : network.inputs) {
        arrival = std::max(arrival, m_inputs[input]->arrivals.front());
    }
    fire.slot = network.pacing.slot(arrival);
    auto at = std::max({fire.slot, arrival, network.last_fire});
    // Every output must have room at the same moment: move on until they all agree.
    bool settled = false;
    // Each output's earliest room is at or after `at`. The loop repeats until no output moves it.
    while (!settled) {
        settled = true;
        for (auto output : network.outputs) {
            const auto room = m_outputs[output]->timing.earliest_room(at);
            // An output that only a read can free makes the thread wait with CoreWait::ROOM.
            if (!room) {
                return false;
            }
            if (*room != at) {
                at = *room;
                settled = false;
            }
        }
    }
    fire.time = at;
    return true;
}

void GroupCore::run_network(size_t index)
{
    tighten_timer_slack();
    auto &network = *m_networks[index];
    std::vector<Bytes> inputs;
    std::vector<Bytes> outputs;
    while (true) {
        uint64_t frame_index = 0;
        uint64_t epoch = 0;
        Fire fire{};
        {
            std::unique_lock<std::mutex> lock(network.mutex);
            while (true) {
                if (m_shut_down) {
                    return;
                }
                // Waits with CoreWait::INPUT; write notifies when a queue leaves empty.
                if (!inputs_ready(network)) {
                    network.core_waits = CoreWait::INPUT;
                    network.core_changed.wait(lock);
                    continue;
                }
                if (!next_fire(network, fire)) {
                    network.core_waits = CoreWait::ROOM;
                    network.core_changed.wait(lock);
                    continue;
                }
                // A late wake fires at once, yet fire.time, not now, drives the outputs, so no
                // simulated time is lost.
                if (fire.time <= Clock::now()) {
                    break;
                }
                // Nothing but shutdown or deactivation can make the fire earlier: sleep until it.
                network.core_waits = CoreWait::NOTHING;
                // Shutdown and deactivation notify_all, and the loop re-evaluates after any wake.
                network.core_changed.wait_until(lock, fire.time);
            }
            network.core_waits = CoreWait::NOTHING;
            inputs.clear();
            for (auto input : network.inputs) {
                auto &queue = *m_inputs[input];
                // Writers blocked on a full queue, and flushers waiting for it to empty, need
                // waking.
                const bool was_full = queue.frames.size() >= QUEUE_CAPACITY;
                inputs.push_back(std::move(queue.frames.front()));
                queue.frames.pop_front();
                queue.arrivals.pop_front();
                // Recorded so that write can date a frame that found the queue full.
                queue.fired[queue.taken % QUEUE_CAPACITY] = fire.time;
                queue.taken++;
                if (was_full || (queue.frames.empty() && (queue.flushers > 0))) {
                    queue.changed.notify_all();
                }
            }
            outputs.clear();
            for (auto output : network.outputs) {
                auto &queue = *m_outputs[output];
                outputs.push_back(take_spare(queue.spare, queue.description->frame_size));
            }
            // frame_index and epoch are captured under the lock for the unlocked computation.
            frame_index = network.frames_done++;
            epoch = network.epoch;
            network.pacing.fired(fire.slot, fire.time);
            network.last_fire = fire.time;
        }

        // The checksum covers every input in network order. Each output is then filled from the
        // frame index, the checksum and the output's position.
        uint64_t checksum = INPUT_CHECKSUM_SEED;
        for (const auto &frame : inputs) {
            checksum = input_checksum_update(checksum, frame.data(), frame.size());
        }
        for (size_t o = 0; o < outputs.size(); o++) {
            fill_output_frame(frame_index, checksum, static_cast<uint32_t>(o),
                              *m_outputs[network.outputs[o]]->description, outputs[o].data());
        }
        const auto ready = fire.time + m_latency;

        std::lock_guard<std::mutex> lock(network.mutex);
        if (m_shut_down) {
            return;
        }
        // Frames dropped by a deactivation while this one was computed go with it.
        if (epoch == network.epoch) {
            for (size_t o = 0; o < outputs.size(); o++) {
                auto &queue = *m_outputs[network.outputs[o]];
                const bool was_empty = queue.frames.empty();
                queue.frames.push_back(std::move(outputs[o]));
                queue.timing.push(ready);
                if (was_empty) {
                    queue.changed.notify_all();
                }
            }
            network.latency_sum_ns += static_cast<double>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(ready - fire.time).count());
            network.latency_count++;
        }
        for (size_t i = 0; i < inputs.size(); i++) {
            recycle(m_inputs[network.inputs[i]]->spare, std::move(inputs[i]));
        }
    }
}

} // namespace sim
} // namespace kelzort
