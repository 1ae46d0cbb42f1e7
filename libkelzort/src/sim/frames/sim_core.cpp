/*
 * Builds one thread and one set of bounded queues per network of the group, then moves frames
 * through them under each network's own lock. A write hashes the caller's frame and queues the
 * hash with its arrival time. A fire takes one frame from every input, folds their hashes into a
 * checksum and queues an output frame that becomes readable at fire time plus the group's latency.
 * A read takes that frame once its time has come and fills the caller's buffer from it. With no
 * rate, write and read fire what they can themselves through fire_due; with a rate, run_network
 * fires and may first claim a device turn. `core_waits` records what the network's thread sleeps
 * for, so that write and read notify it only when they change that. `changes` lets unpaced waiters
 * spin without the lock. Shutdown and deactivation wake every waiter so that it checks gate()
 * again.
 */
#include "sim/frames/sim_core.hpp"
#include "sim/frames/sim_deadline.hpp"
#include "sim/frames/sim_output_function.hpp"
#include "support/spin_wait.hpp"

#include <algorithm>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace kelzort {
namespace sim {

namespace {
// A rate of zero or below gives a zero period, which means unpaced; 30 fps gives 1/30 s, truncated
// by duration_cast to about 33.3 ms in clock ticks.
GroupCore::Clock::duration frame_period(double fps)
{
    if (fps <= 0.0) {
        return GroupCore::Clock::duration::zero();
    }
    return std::chrono::duration_cast<GroupCore::Clock::duration>(std::chrono::duration<double>(1.0 / fps));
}

// The network's thread keeps to simulated time: the default timer slack would make every paced wake late.
void tighten_timer_slack()
{
#ifdef __linux__
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}
} // namespace

GroupCore::GroupCore(const model::NetworkGroup &group, bool scheduled, std::shared_ptr<DeviceTurns> turns)
    : m_group(group), m_scheduled(scheduled), m_latency(std::chrono::microseconds(group.hw_latency_us)),
      m_period(frame_period(group.frame_rate_fps))
{
    // The larger of CATCH_UP and four periods: at 30 fps, 4 × 33.3 ms = 133 ms wins; at 1000 fps,
    // 4 ms loses to 20 ms.
    const Clock::duration catch_up =
        std::max<Clock::duration>(CATCH_UP, m_period * static_cast<Clock::rep>(CATCH_UP_PERIODS));
    // Stream indices are global across networks, while each Network keeps the global indices of
    // its own streams: a first network with two inputs takes 0 and 1, and the next network's first
    // input is 2.
    for (size_t n = 0; n < group.networks.size(); n++) {
        const auto &network = group.networks[n];
        auto state = std::make_unique<Network>(m_period, catch_up);
        for (const auto &stream : network.inputs) {
            state->inputs.push_back(m_inputs.size());
            m_inputs.push_back(std::make_unique<InputQueue>());
            m_inputs.back()->description = &stream;
            m_inputs.back()->network = n;
        }
        for (const auto &stream : network.outputs) {
            state->outputs.push_back(m_outputs.size());
            m_outputs.push_back(std::make_unique<OutputQueue>(&stream, n));
            // The output's place within its network, which fill_output_frame receives so that
            // outputs of one fire differ.
            m_outputs.back()->position = static_cast<uint32_t>(state->outputs.size() - 1);
        }
        m_networks.push_back(std::move(state));
    }
    // Groups without a rate take no device time: only paced groups take turns.
    if (turns && (Clock::duration::zero() != m_period)) {
        m_turns = std::move(turns);
        m_turn_id = m_turns->add_group(m_period, [this]() { return frame_ready(); });
    }
    // Threads start only after every queue exists and the turn is registered, because run_network
    // and frame_ready walk these vectors without any guard on their size.
    for (size_t n = 0; n < m_networks.size(); n++) {
        m_networks[n]->thread = std::thread([this, n]() { run_network(n); });
    }
}

// Shutdown comes first: it sets m_shut_down and notifies each thread under its network's lock, so
// run_network leaves its loop and the joins below can return.
GroupCore::~GroupCore()
{
    shutdown();
    if (m_turns) {
        m_turns->remove_group(m_turn_id);
    }
    for (auto &network : m_networks) {
        if (network->thread.joinable()) {
            network->thread.join();
        }
    }
}

// Shutdown is tested before activation, so an aborted group reports 63 even when it was never
// active.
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

kelzo_status GroupCore::write(size_t input, const uint8_t *data, size_t size, std::chrono::milliseconds timeout,
                              const BeforeSleep *before_sleep)
{
    auto &queue = *m_inputs.at(input);
    if ((size != queue.description->frame_size) || (nullptr == data)) {
        return KELZO_INVALID_ARGUMENT;
    }
    auto &network = *m_networks[queue.network];
    const auto deadline = deadline_after(timeout);
    // Checked before hashing, so a stopped or inactive group never reads the caller's bytes; the
    // loop checks again because either state may change while the writer waits.
    const auto status = gate();
    if (KELZO_SUCCESS != status) {
        return status;
    }
    // Handing the frame over reads it once; its hash is all that the outputs depend on.
    const auto hash = frame_hash(data, size);
    // Taken before the lock, so time spent waiting for the lock does not count against the frame's
    // arrival.
    const auto handed_over = Clock::now();

    std::unique_lock<std::mutex> lock(network.mutex);
    bool spun = false;
    while (true) {
        const auto gated = gate();
        if (KELZO_SUCCESS != gated) {
            return gated;
        }
        if (queue.frames.size() < QUEUE_CAPACITY) {
            break;
        }
        if (Clock::now() >= deadline) {
            return KELZO_TIMEOUT;
        }
        // spin returns true after watching once without the lock, and the loop then rechecks; on
        // false the writer sleeps instead.
        if (!spin(network, lock, queue.spin_budget, spun)) {
            // In a fork child no network thread exists to make room, so sleeping could last until
            // the deadline.
            if (inherited()) {
                return KELZO_INTERNAL_FAILURE; // room would come from the parent's threads
            }
            if (nullptr != before_sleep) {
                (*before_sleep)();
            }
            queue.changed.wait_until(lock, deadline);
        }
    }
    // A frame that found the queue full arrived when the frame that made room for it fired.
    auto arrival = handed_over;
    // pushed is this frame's number, and fired[pushed % 4] holds the fire time of frame pushed −
    // 4. For frame 6 that is fired[2], the fire of frame 2, which has fired because fewer than
    // four frames are queued. If frame 2 fired before the write, arrival stays at the hand-over
    // time.
    if (queue.pushed >= QUEUE_CAPACITY) {
        arrival = std::max(arrival, queue.fired[queue.pushed % QUEUE_CAPACITY]);
    }
    const bool was_empty = queue.frames.empty();
    queue.frames.push_back(InputFrame{hash, arrival});
    queue.pushed++;
    changed(network);
    // Only an empty-to-nonempty push can complete the inputs a sleeping INPUT thread waits for, so
    // pushes behind other frames wake nobody.
    if (fires_inline()) {
        fire_due(network);
    } else if (was_empty && (CoreWait::INPUT == network.core_waits)) {
        network.core_changed.notify_one();
    }
    return KELZO_SUCCESS;
}

kelzo_status GroupCore::flush(size_t input, std::chrono::milliseconds timeout)
{
    if (inherited()) {
        return KELZO_INTERNAL_FAILURE;
    }
    auto &queue = *m_inputs.at(input);
    auto &network = *m_networks[queue.network];
    const auto deadline = deadline_after(timeout);
    std::unique_lock<std::mutex> lock(network.mutex);
    // fire() notifies this queue on emptiness only while flushers is above zero.
    queue.flushers++;
    const bool done =
        queue.changed.wait_until(lock, deadline, [&]() { return (KELZO_SUCCESS != gate()) || queue.frames.empty(); });
    queue.flushers--;
    const auto status = gate();
    if (KELZO_SUCCESS != status) {
        return status;
    }
    // A stop or deactivation during the wait reports gate's status ahead of success or timeout.
    return done ? KELZO_SUCCESS : KELZO_TIMEOUT;
}

kelzo_status GroupCore::read(size_t output, uint8_t *data, size_t size, std::chrono::milliseconds timeout,
                             const BeforeSleep *before_sleep)
{
    auto &queue = *m_outputs.at(output);
    if ((size != queue.description->frame_size) || (nullptr == data)) {
        return KELZO_INVALID_ARGUMENT;
    }
    auto &network = *m_networks[queue.network];
    // Recorded before any waiting, so the frame's taken time passed to the timing below is never
    // earlier than the call.
    const auto called = Clock::now();
    const auto deadline = deadline_after(timeout);
    std::unique_lock<std::mutex> lock(network.mutex);
    bool spun = false;
    while (true) {
        const auto status = gate();
        if (KELZO_SUCCESS != status) {
            return status;
        }
        const auto now = Clock::now();
        if (!queue.timing.empty() && (queue.timing.front_ready() <= now)) {
            break;
        }
        if (now >= deadline) {
            return KELZO_TIMEOUT;
        }
        // Spinning is useful only for an empty queue: a frame already queued but inside its
        // latency has a known ready time to sleep until.
        if (queue.timing.empty() && spin(network, lock, queue.spin_budget, spun)) {
            continue;
        }
        if (inherited()) {
            return KELZO_INTERNAL_FAILURE; // the frame would come from the parent's threads
        }
        // An empty queue waits for the network's thread; a frame inside its latency only for its time.
        auto wake = deadline;
        if (!queue.timing.empty()) {
            wake = std::min(wake, queue.timing.front_ready());
        }
        if (nullptr != before_sleep) {
            (*before_sleep)();
        }
        queue.changed.wait_until(lock, wake);
    }
    const auto frame = queue.frames.front();
    queue.frames.pop_front();
    // Passes the later of the call and the frame's ready time: a read called at 5 ms for a frame
    // ready at 7 ms passes 7 ms.
    queue.timing.pop(std::max(called, queue.timing.front_ready()));
    changed(network);
    // The read freed output room: unpaced, it may let a fire happen here; paced, the thread is
    // woken only if it sleeps for ROOM.
    if (fires_inline()) {
        fire_due(network);
    } else if (CoreWait::ROOM == network.core_waits) {
        network.core_changed.notify_one();
    }
    // The buffer is filled after unlocking, so the network's other writes, reads and fires do not
    // wait on the copy.
    lock.unlock();

    // The frame's bytes are made where the caller wants them: written once.
    fill_output_frame(frame.index, frame.checksum, queue.position, *queue.description, data);
    return KELZO_SUCCESS;
}

size_t GroupCore::pending_input_frames(size_t input) const
{
    if (inherited()) {
        return 0;
    }
    const auto &queue = *m_inputs.at(input);
    std::lock_guard<std::mutex> lock(m_networks[queue.network]->mutex);
    return queue.frames.size();
}

size_t GroupCore::pending_output_frames(size_t output) const
{
    if (inherited()) {
        return 0;
    }
    const auto &queue = *m_outputs.at(output);
    std::lock_guard<std::mutex> lock(m_networks[queue.network]->mutex);
    // Frames still inside their latency are not counted.
    return queue.timing.ready_count(Clock::now());
}

// Every caller holds the network's lock, so a separate load and store cannot lose an increment;
// the release store pairs with the spinner's acquire loads.
void GroupCore::changed(Network &network)
{
    network.changes.store(network.changes.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

bool GroupCore::spin(Network &network, std::unique_lock<std::mutex> &lock, support::SpinBudget &budget,
                     bool &spun) const
{
    // Only host threads of an unpaced group watch, once per wait: a paced group's frames come at their times.
    if ((m_period != Clock::duration::zero()) || m_shut_down || spun) {
        return false;
    }
    spun = true;
    const auto seen = network.changes.load(std::memory_order_acquire);
    lock.unlock();
    // Returns once the counter moves or the budget runs out; the caller rechecks its condition
    // either way.
    budget.spin([&]() { return network.changes.load(std::memory_order_acquire) != seen; });
    lock.lock();
    return true;
}

void GroupCore::notify_all(Network &network)
{
    changed(network);
    network.core_changed.notify_all();
    for (auto input : network.inputs) {
        m_inputs[input]->changed.notify_all();
    }
    for (auto output : network.outputs) {
        m_outputs[output]->changed.notify_all();
    }
}

// Resetting pushed and taken keeps write from consulting fired until four new frames have been
// pushed.
void GroupCore::drop_frames(Network &network)
{
    for (auto input : network.inputs) {
        auto &queue = *m_inputs[input];
        queue.frames.clear();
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
}

void GroupCore::set_active(bool active)
{
    if (inherited()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_activation_mutex);
        m_active = active;
        m_activation_changed.notify_all();
    }
    for (auto &network : m_networks) {
        std::lock_guard<std::mutex> lock(network->mutex);
        // Frames are dropped under each network's lock in turn, and the notify makes every blocked
        // write, read or flush see gate() fail.
        if (!active) {
            drop_frames(*network);
        }
        notify_all(*network);
    }
}

bool GroupCore::is_active() const { return m_scheduled || m_active; }

kelzo_status GroupCore::wait_for_activation(std::chrono::milliseconds timeout)
{
    if (inherited()) {
        return KELZO_INTERNAL_FAILURE;
    }
    std::unique_lock<std::mutex> lock(m_activation_mutex);
    const bool active = m_activation_changed.wait_until(lock, deadline_after(timeout),
                                                        [&]() { return m_shut_down || m_scheduled || m_active; });
    if (m_shut_down) {
        return KELZO_STREAM_ABORT;
    }
    return active ? KELZO_SUCCESS : KELZO_TIMEOUT;
}

void GroupCore::shutdown()
{
    if (inherited()) {
        return;
    }
    {
        // Set under the activation mutex so that wait_for_activation cannot test its predicate and
        // then miss this notify.
        std::lock_guard<std::mutex> lock(m_activation_mutex);
        m_shut_down = true;
        m_activation_changed.notify_all();
    }
    for (auto &network : m_networks) {
        std::lock_guard<std::mutex> lock(network->mutex);
        notify_all(*network);
    }
    if (m_turns) {
        m_turns->wake();
    }
}

// Serves as the predicate given to DeviceTurns; it takes each network's lock in turn, never two at
// once.
bool GroupCore::frame_ready() const
{
    for (const auto &network : m_networks) {
        std::lock_guard<std::mutex> lock(network->mutex);
        if (inputs_ready(*network)) {
            return true;
        }
    }
    return false;
}

void GroupCore::set_scheduler_threshold(uint32_t threshold)
{
    if (m_turns) {
        m_turns->set_threshold(m_turn_id, threshold);
    }
}

void GroupCore::set_scheduler_timeout(std::chrono::milliseconds timeout)
{
    if (m_turns) {
        m_turns->set_timeout(m_turn_id, timeout);
    }
}

void GroupCore::set_scheduler_priority(uint8_t priority)
{
    if (m_turns) {
        m_turns->set_priority(m_turn_id, priority);
    }
}

bool GroupCore::is_shut_down() const { return m_shut_down; }

Expected<std::chrono::nanoseconds> GroupCore::average_latency(size_t network) const
{
    if (inherited()) {
        return KELZO_INTERNAL_FAILURE;
    }
    const auto &state = *m_networks.at(network);
    std::lock_guard<std::mutex> lock(state.mutex);
    if (0 == state.latency_count) {
        return KELZO_NOT_AVAILABLE;
    }
    // Each fire adds exactly m_latency, so the mean is the declared latency: hw_latency_us = 500
    // gives 500000 ns.
    return std::chrono::nanoseconds(
        static_cast<int64_t>(state.latency_sum_ns / static_cast<double>(state.latency_count)));
}

bool GroupCore::inputs_ready(const Network &network) const
{
    // An inactive, unscheduled group never fires, so frames written before deactivation cannot
    // leave.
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

// Requires inputs_ready, since every input's front() is read. The fire goes no earlier than its
// pacing slot, the latest input arrival and the previous fire. With a granted turn it waits a full
// period beyond the grant: granted at 100 ms with a 33 ms period gives 133 ms.
bool GroupCore::next_fire(Network &network, Fire &fire) const
{
    SimTime arrival{};
    for (auto input : network.inputs) {
        arrival = std::max(arrival, m_inputs[input]->frames.front().arrival);
    }
    fire.slot = network.pacing.slot(arrival);
    auto at = std::max({fire.slot, arrival, network.last_fire});
    if (network.granted) {
        at = std::max(at, *network.granted + m_period);
    }
    // Every output must have room at the same moment: move on until they all agree.
    bool settled = false;
    // If output A first moves at from 10 ms to 12 ms, every output is asked again at 12 ms, and
    // the time is settled only when a full pass moves nothing.
    while (!settled) {
        settled = true;
        for (auto output : network.outputs) {
            const auto room = m_outputs[output]->timing.earliest_room(at);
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

void GroupCore::fire(Network &network, const Fire &fire)
{
    uint64_t checksum = INPUT_CHECKSUM_SEED;
    for (auto input : network.inputs) {
        auto &queue = *m_inputs[input];
        const bool was_full = queue.frames.size() >= QUEUE_CAPACITY;
        checksum = fold_input(checksum, queue.frames.front().hash);
        queue.frames.pop_front();
        queue.fired[queue.taken % QUEUE_CAPACITY] = fire.time;
        queue.taken++;
        // Writers wait only when the queue was full, and flushers only for emptiness, so other
        // pops notify nobody.
        if (was_full || (queue.frames.empty() && (queue.flushers > 0))) {
            queue.changed.notify_all();
        }
    }
    const auto frame_index = network.frames_done++;
    const auto ready_time = fire.time + m_latency;
    for (auto output : network.outputs) {
        auto &queue = *m_outputs[output];
        const bool was_empty = queue.frames.empty();
        queue.frames.push_back(OutputFrame{frame_index, checksum});
        queue.timing.push(ready_time);
        // A reader waiting on a nonempty queue already sleeps until that frame's ready time, so
        // only a first frame needs a notify.
        if (was_empty) {
            queue.changed.notify_all();
        }
    }
    network.pacing.fired(fire.slot, fire.time);
    network.last_fire = fire.time;
    // Clearing the grant makes the next paced frame claim a new turn.
    network.granted.reset();
    network.latency_sum_ns +=
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(ready_time - fire.time).count());
    network.latency_count++;
    changed(network);
}

void GroupCore::fire_due(Network &network)
{
    Fire next{};
    while (inputs_ready(network) && next_fire(network, next)) {
        // The thread is notified only when it sleeps for something, so that it recomputes the fire
        // time and sleeps until it.
        if (next.time > Clock::now()) {
            // Only the cap on frames inside their latency puts an unpaced fire ahead: the network's thread
            // sleeps until it.
            if (CoreWait::NOTHING != network.core_waits) {
                network.core_changed.notify_one();
            }
            return;
        }
        fire(network, next);
    }
}

void GroupCore::run_network(size_t index)
{
    tighten_timer_slack();
    auto &network = *m_networks[index];
    std::unique_lock<std::mutex> lock(network.mutex);
    while (!m_shut_down) {
        Fire next{};
        const bool ready = inputs_ready(network);
        if (!ready || !next_fire(network, next)) {
            // Inputs complete but no time found means an output must be read first, and a read
            // then wakes it; otherwise a write wakes it.
            network.core_waits = ready ? CoreWait::ROOM : CoreWait::INPUT;
            network.core_changed.wait(lock);
            network.core_waits = CoreWait::NOTHING;
            continue;
        }
        if (m_turns && !network.granted) {
            // The device's time for this frame comes in the group's turn: ask without holding the network.
            const auto earliest = std::max(next.time - m_period, network.last_fire);
            // Unlocked so writes and reads go on during the claim, and so frame_ready can take
            // this network's lock; the loop then recomputes the fire with the grant.
            lock.unlock();
            const auto granted = m_turns->claim(m_turn_id, index, earliest, m_shut_down);
            lock.lock();
            network.granted = granted;
            continue;
        }
        if (next.time > Clock::now()) {
            // Nothing but shutdown or deactivation can make the fire earlier: sleep until it.
            network.core_waits = CoreWait::TIME;
            network.core_changed.wait_until(lock, next.time);
            network.core_waits = CoreWait::NOTHING;
            continue;
        }
        fire(network, next);
    }
}

} // namespace sim
} // namespace kelzort
