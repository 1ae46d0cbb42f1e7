// The simulated device's clock arithmetic, kept apart from the threads that follow it so that it can be
// checked exactly: when a network's next frame may fire, and when an output has room for it.
//
// Every time here is simulated: it is computed from when host calls happened and from earlier simulated times,
// never from when a runtime thread happened to wake, so a late wake-up never costs the device any time.
#ifndef KELZORT_SIM_TIMING_HPP
#define KELZORT_SIM_TIMING_HPP

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

namespace kelzort {
namespace sim {

using SimClock = std::chrono::steady_clock;
using SimTime = SimClock::time_point;

// Frame slots at a fixed rate. The first frame after a start fires one period after it arrives; frame k + 1's
// slot is one period after frame k's, so a frame that fires late is made up by the ones after it. A frame more
// than `catch_up` behind its slot moves the schedule, so that a device left idle bursts no longer than that.
class Pacing final {
public:
    Pacing(SimClock::duration period, SimClock::duration catch_up);

    bool paced() const { return m_period != SimClock::duration::zero(); }
    // The next frame's slot, given when its inputs arrived (the start, for the first frame).
    SimTime slot(SimTime arrival) const;
    // The frame whose slot was `slot` fired at `fire`.
    void fired(SimTime slot, SimTime fire);
    void restart() { m_started = false; }

private:
    const SimClock::duration m_period;
    const SimClock::duration m_catch_up;
    bool m_started = false;
    SimTime m_next{};
};

// One output queue's frames by time: those waiting (still inside their latency, or ready and not yet read) and
// the most recent reads. A frame inside its latency takes no room in the queue; at most `in_flight` of them are
// held at once.
class OutputTiming final {
public:
    OutputTiming(size_t capacity, size_t in_flight);

    void push(SimTime ready) { m_waiting.push_back(ready); }
    // The oldest frame was read at `read` (the read call or the frame's readiness, whichever came last).
    void pop(SimTime read);
    void clear();
    bool empty() const { return m_waiting.empty(); }
    SimTime front_ready() const { return m_waiting.front(); }
    size_t ready_count(SimTime at) const;
    // Earliest time from `from` on at which a new frame finds room; none when only a later read can make it.
    std::optional<SimTime> earliest_room(SimTime from) const;

    static constexpr size_t READS_KEPT = 16;

private:
    struct Read {
        SimTime ready;
        SimTime read;
    };
    bool has_room(SimTime at) const;

    const size_t m_capacity;
    const size_t m_in_flight;
    std::deque<SimTime> m_waiting; // ready times, oldest first
    std::array<Read, READS_KEPT> m_reads{};
    size_t m_reads_count = 0; // reads recorded so far, the last READS_KEPT of them kept
};

} // namespace sim
} // namespace kelzort

#endif
