// How the network groups scheduled on one device share its time.
//
// The device runs one group at a time, in turns. A turn of group g is a block of device time of length
// L(g) = max(T(g) * P(g), timeout(g)), where P(g) = 1 / R(g) is the time one frame of the group occupies the device
// (R(g) its declared frame rate) and T(g) = max(1, scheduler threshold). Inside its turn, each network of g runs
// its frames at its own pacing, every frame wholly inside the block; networks of one group overlap one another,
// frames of two groups never do. A turn is taken whole, whether the group fills it or not.
//
// When a turn ends, the next goes to a group that has a frame ready: the one of highest scheduler priority, among
// equals the next after the last owner in configuration order (round robin). When no group has a frame ready
// the device waits, and the first frame to come starts a turn. Groups without a frame rate take no device time
// and are not scheduled.
//
// So groups driven flat out with equal priorities each run floor(L(g) / P(g)) frames per network in every round
// of sum over h of L(h): two groups of rate R with the default settings reach R / 2 each.
//
// Every time here is simulated (sim_timing.hpp): a turn starts at the end of the previous one, or when its
// first frame could start, never when a host thread happened to decide.
#ifndef KELZORT_SIM_DEVICE_TURNS_HPP
#define KELZORT_SIM_DEVICE_TURNS_HPP

#include "sim/frames/sim_timing.hpp"
#include "support/adaptive_mutex.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace kelzort {
namespace sim {

class DeviceTurns final {
public:
    using GroupId = size_t;
    struct Settings {
        SimClock::duration period{};
        uint32_t threshold = 0;
        std::chrono::milliseconds timeout{0};
        uint8_t priority = 0;
    };
    // Whether the group has a frame ready; asked with the turns' lock held, so it must not call back here.
    using ReadyProbe = std::function<bool()>;

    // Groups are taken in the order they are added; ids are never reused.
    GroupId add_group(SimClock::duration period, ReadyProbe ready);
    void remove_group(GroupId group);
    void set_threshold(GroupId group, uint32_t threshold);
    void set_timeout(GroupId group, std::chrono::milliseconds timeout);
    void set_priority(GroupId group, uint8_t priority);

    // Network `network` of `group` has its next frame, which may start occupying the device at `earliest`: the
    // start it is granted, or nothing when it must wait for a later turn; then ask again at next_decision() or
    // when woken. `now` is the host's time.
    std::optional<SimTime> try_claim(GroupId group, size_t network, SimTime earliest, SimTime now);
    // The same, waiting as long as it takes; nothing once `stop` is set (then call wake()).
    std::optional<SimTime> claim(GroupId group, size_t network, SimTime earliest, const std::atomic<bool> &stop);
    // Wakes every waiting claim, so that it looks at its stop flag.
    void wake();
    // The end of the current turn.
    SimTime next_decision() const;

private:
    struct Group {
        Settings settings;
        ReadyProbe ready;
        SimClock::duration turn() const;
    };
    struct Turn {
        bool started = false;
        GroupId owner = 0;
        SimTime begin{};
        SimTime end{};
    };

    bool fits(GroupId group, SimTime earliest) const;
    // Starts the next turn; whether it granted a frame that had asked.
    bool decide();
    std::optional<SimTime> take_grant(GroupId group, size_t network);
    std::optional<SimTime> try_claim_locked(GroupId group, size_t network, SimTime earliest, SimTime now,
                                            bool &decided);
    bool comes_before(GroupId a, GroupId b) const; // in the round after the last owner

    mutable support::AdaptiveMutex m_mutex;
    std::condition_variable m_changed;
    std::map<GroupId, Group> m_groups;
    GroupId m_next_id = 0;
    Turn m_turn;
    std::map<std::pair<GroupId, size_t>, SimTime> m_waiting; // by group and network: when its frame may start
    std::map<std::pair<GroupId, size_t>, SimTime> m_granted; // starts decided for frames not collected yet
};

} // namespace sim
} // namespace kelzort

#endif
