/*
 * Computes simulated frame timing for one network and its outputs. Pacing turns a frame's arrival
 * and the previous fire into the next slot. OutputTiming keeps an output's waiting ready times
 * plus a ring of the most recent reads, and from them tells when a new frame would find room.
 * Callers ask for the slot and each output's earliest room, then report the fire through fired and
 * push, and report each read through pop. ready_count, has_room and earliest_room all rely on
 * m_waiting being sorted in ascending order.
 */
#include "sim/frames/sim_timing.hpp"

#include <algorithm>

namespace kelzort {
namespace sim {

Pacing::Pacing(SimClock::duration period, SimClock::duration catch_up) : m_period(period), m_catch_up(catch_up) {}

SimTime Pacing::slot(SimTime arrival) const
{
    if (!paced()) {
        return SimTime::min();
    }
    // Before the first fire the slot is one period after arrival; after it, the stored schedule
    // wins whatever the arrival.
    return m_started ? m_next : (arrival + m_period);
}

void Pacing::fired(SimTime slot, SimTime fire)
{
    if (!paced()) {
        return;
    }
    // Example with period 10 ms and catch_up 30 ms: slot 100, fire 105 gives max(100, 75) + 10 =
    // 110, so the lateness is made up. Fire 150 gives max(100, 120) + 10 = 130, leaving at most 30
    // ms of backlog to burst through.
    m_next = std::max(slot, fire - m_catch_up) + m_period;
    m_started = true;
}

OutputTiming::OutputTiming(size_t capacity, size_t in_flight) : m_capacity(capacity), m_in_flight(in_flight) {}

void OutputTiming::pop(SimTime read)
{
    // Ring write: the index wraps, so the oldest kept read is overwritten. m_waiting must not be
    // empty here.
    m_reads[m_reads_count % READS_KEPT] = Read{m_waiting.front(), read};
    m_reads_count++;
    m_waiting.pop_front();
}

void OutputTiming::clear()
{
    m_waiting.clear();
    // Zeroing the count is enough to forget the kept reads, because readers only scan the first
    // min(count, READS_KEPT) entries.
    m_reads_count = 0;
}

size_t OutputTiming::ready_count(SimTime at) const
{
    // Ready times only grow along the queue.
    return static_cast<size_t>(std::upper_bound(m_waiting.begin(), m_waiting.end(), at) - m_waiting.begin());
}

bool OutputTiming::has_room(SimTime at) const
{
    const size_t ready = ready_count(at);
    // Frames not yet ready at `at` are in flight, and hitting m_in_flight blocks whatever the
    // capacity.
    if (m_waiting.size() - ready >= m_in_flight) {
        return false;
    }
    // Frames read after `at` were still waiting then.
    size_t occupied = ready;
    // Example at = 10 with one waiting frame ready at 8: ready = 1. A kept read with ready 5 and
    // read 12 adds one more, so occupied = 2.
    const size_t kept = std::min(m_reads_count, READS_KEPT);
    for (size_t r = 0; r < kept; r++) {
        const auto &read = m_reads[r];
        if ((read.ready <= at) && (at < read.read)) {
            occupied++;
        }
    }
    return occupied < m_capacity;
}

std::optional<SimTime> OutputTiming::earliest_room(SimTime from) const
{
    // Room changes only when a frame leaves its latency or is read: try `from`, then each such moment after it.
    std::array<SimTime, READS_KEPT> moments{};
    size_t count = 0;
    const size_t kept = std::min(m_reads_count, READS_KEPT);
    for (size_t r = 0; r < kept; r++) {
        // Reads at or before `from` can no longer change room from `from` on.
        if (m_reads[r].read > from) {
            moments[count++] = m_reads[r].read;
        }
    }
    std::sort(moments.begin(), moments.begin() + count);
    // Readies at or before `from` are already counted by has_room(from), so the candidates start
    // after it.
    auto ready = std::upper_bound(m_waiting.begin(), m_waiting.end(), from);
    auto at = from;
    size_t next_read = 0;
    while (true) {
        if (has_room(at)) {
            return at;
        }
        const bool reads_left = next_read < count;
        const bool readies_left = ready != m_waiting.end();
        if (!reads_left && !readies_left) {
            return std::nullopt;
        }
        // Merges the two ascending sequences, taking the earlier moment and taking a read first on
        // ties. With both exhausted, only a future pop can free room.
        if (reads_left && (!readies_left || (moments[next_read] <= *ready))) {
            at = moments[next_read++];
        } else {
            at = *ready++;
        }
    }
}

} // namespace sim
} // namespace kelzort
