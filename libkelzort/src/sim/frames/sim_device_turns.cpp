/*
 * Decides which network group holds a simulated device, turn by turn, with every step taken under
 * one mutex. A frame asks through try_claim or claim. try_claim_locked starts it at once if it
 * fits the current turn of its group. Otherwise it records the frame in m_waiting and, once the
 * host's time reaches the turn's end, calls decide, which starts the next turn and moves the
 * fitting waiters into m_granted for take_grant to collect. Each decision notifies m_changed so
 * that blocked claims look again.
 */
#include "sim/frames/sim_device_turns.hpp"

#include "sim/frames/sim_deadline.hpp"

#include <algorithm>

namespace kelzort {
namespace sim {

SimClock::duration DeviceTurns::Group::turn() const
{
    // A threshold of 0 counts as 1 frame; e.g. period 10 ms, threshold 3 and timeout 20 ms give
    // max(30 ms, 20 ms) = 30 ms.
    const auto frames = static_cast<SimClock::rep>(std::max<uint32_t>(1, settings.threshold));
    return std::max<SimClock::duration>(settings.period * frames, settings.timeout);
}

DeviceTurns::GroupId DeviceTurns::add_group(SimClock::duration period, ReadyProbe ready)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto id = m_next_id++;
    Group group;
    group.settings.period = period;
    group.ready = std::move(ready);
    m_groups.emplace(id, std::move(group));
    return id;
}

void DeviceTurns::remove_group(GroupId group)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_groups.erase(group);
        // The removed group's frames leave both maps; left in m_waiting, decide would look them up
        // with m_groups.at and throw.
        for (auto *entries : {&m_waiting, &m_granted}) {
            for (auto it = entries->begin(); it != entries->end();) {
                it = (it->first.first == group) ? entries->erase(it) : std::next(it);
            }
        }
    }
    // A claim of the removed group wakes and, its group now unknown, gets its own earliest start
    // back.
    m_changed.notify_all();
}

void DeviceTurns::set_threshold(GroupId group, uint32_t threshold)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_groups.at(group).settings.threshold = threshold;
}

void DeviceTurns::set_timeout(GroupId group, std::chrono::milliseconds timeout)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A turn as long as a timeout that never ends holds the device as a longer one would; a longer turn's end
    // would overflow the clock.
    m_groups.at(group).settings.timeout = std::clamp(timeout, std::chrono::milliseconds(0), NO_END);
}

void DeviceTurns::set_priority(GroupId group, uint8_t priority)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_groups.at(group).settings.priority = priority;
}

SimTime DeviceTurns::next_decision() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Before any turn, the minimum time means a decision is due at once.
    return m_turn.started ? m_turn.end : SimTime::min();
}

bool DeviceTurns::fits(GroupId group, SimTime earliest) const
{
    if (!m_turn.started || (m_turn.owner != group)) {
        return false;
    }
    const auto start = std::max(earliest, m_turn.begin);
    // Only the owner's frames fit, and only when a whole period from the later of earliest and the
    // turn's begin ends inside the turn; e.g. turn [100, 130], period 10, earliest 125 gives 135 >
    // 130, so it does not fit.
    return start + m_groups.at(group).settings.period <= m_turn.end;
}

bool DeviceTurns::comes_before(GroupId a, GroupId b) const
{
    // Round robin: the groups configured after the last owner, then from the first one on.
    const auto last = m_turn.owner;
    // With last owner 2, groups 1, 2 and 3 map to (true, 1), (true, 2) and (false, 3), so 3 comes
    // first, then 1, and 2 comes last; before any turn every flag is false and ids decide alone.
    const bool wrapped_a = m_turn.started && (a <= last);
    const bool wrapped_b = m_turn.started && (b <= last);
    return std::make_pair(wrapped_a, a) < std::make_pair(wrapped_b, b);
}

bool DeviceTurns::decide()
{
    // When each group that wants the device could start its first frame.
    std::map<GroupId, SimTime> wanting;
    for (const auto &entry : m_waiting) {
        const auto group = entry.first.first;
        const auto found = wanting.find(group);
        if (found == wanting.end()) {
            wanting.emplace(group, entry.second);
        } else {
            // Several networks of one group may wait; the group can start at the earliest of them.
            found->second = std::min(found->second, entry.second);
        }
    }
    const SimTime end = m_turn.started ? m_turn.end : SimTime::min();
    if (m_turn.started && (0 == wanting.count(m_turn.owner))) {
        // The last owner's next frame may not have asked yet; a frame it holds ready counts from the turn's end.
        const auto owner = m_groups.find(m_turn.owner);
        if ((owner != m_groups.end()) && owner->second.ready && owner->second.ready()) {
            wanting.emplace(m_turn.owner, end);
        }
    }
    if (wanting.empty()) {
        return false;
    }
    auto begin = wanting.begin()->second;
    for (const auto &entry : wanting) {
        begin = std::min(begin, entry.second);
    }
    // The turn cannot start before the previous one ends; e.g. end 100, A wanting from 90 and B
    // from 120 give begin 100, and only A competes.
    begin = std::max(begin, end);
    bool chosen = false;
    GroupId winner = 0;
    for (const auto &entry : wanting) {
        if (entry.second > begin) {
            continue;
        }
        const auto priority = m_groups.at(entry.first).settings.priority;
        // The first candidate always wins the comparison; equal priorities fall back to round
        // robin.
        const auto best = chosen ? m_groups.at(winner).settings.priority : 0;
        if (!chosen || (priority > best) || ((priority == best) && comes_before(entry.first, winner))) {
            winner = entry.first;
            chosen = true;
        }
    }
    m_turn.started = true;
    m_turn.owner = winner;
    m_turn.begin = begin;
    m_turn.end = begin + m_groups.at(winner).turn();
    // The frames of the winner that asked are granted now, so that a thread slow to collect keeps its turn.
    bool granted = false;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (fits(it->first.first, it->second)) {
            // A grant starts at the later of the frame's earliest start and the turn's begin.
            m_granted[it->first] = std::max(it->second, m_turn.begin);
            it = m_waiting.erase(it);
            granted = true;
        } else {
            ++it;
        }
    }
    // False when only the owner's ready probe made it want the device, so no frame that asked was
    // granted.
    return granted;
}

std::optional<SimTime> DeviceTurns::take_grant(GroupId group, size_t network)
{
    // A grant is handed out once and then erased.
    const auto found = m_granted.find({group, network});
    if (found == m_granted.end()) {
        return std::nullopt;
    }
    const auto start = found->second;
    m_granted.erase(found);
    return start;
}

std::optional<SimTime> DeviceTurns::try_claim_locked(GroupId group, size_t network, SimTime earliest, SimTime now,
                                                     bool &decided)
{
    if (0 == m_groups.count(group)) {
        // A group that is not, or no longer, scheduled takes no device time: its frame starts when
        // it can.
        return earliest;
    }
    if (auto granted = take_grant(group, network)) {
        return granted;
    }
    if (fits(group, earliest)) {
        // A frame that fits needs no waiting entry from an earlier ask.
        m_waiting.erase({group, network});
        return std::max(earliest, m_turn.begin);
    }
    m_waiting[{group, network}] = earliest;
    // Turns whose time has come are decided; a host far behind decides several, each granted to frames that
    // asked, until this frame has its turn or the next turn is still ahead.
    while (!m_turn.started || (now >= m_turn.end)) {
        const bool granted = decide();
        decided = true;
        if (auto mine = take_grant(group, network)) {
            return mine;
        }
        if (!granted) {
            // Stops once a decision granted nothing, since deciding again at the same time would
            // change nothing.
            break;
        }
    }
    return std::nullopt;
}

std::optional<SimTime> DeviceTurns::try_claim(GroupId group, size_t network, SimTime earliest, SimTime now)
{
    bool decided = false;
    std::optional<SimTime> granted;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        granted = try_claim_locked(group, network, earliest, now, decided);
    }
    if (decided) {
        // The notification comes after the lock is released, so woken claims need not block on it.
        m_changed.notify_all();
    }
    return granted;
}

std::optional<SimTime> DeviceTurns::claim(GroupId group, size_t network, SimTime earliest,
                                          const std::atomic<bool> &stop)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!stop) {
        bool decided = false;
        auto granted = try_claim_locked(group, network, earliest, SimClock::now(), decided);
        if (decided) {
            m_changed.notify_all();
        }
        if (granted) {
            return granted;
        }
        // Sleeps until the turn ends or another decision, removal or wake() notifies.
        m_changed.wait_until(lock, m_turn.started ? m_turn.end : SimClock::now());
    }
    // A stopped claim leaves no entry behind, so a later claim of the same network does not take a
    // stale grant.
    m_waiting.erase({group, network});
    m_granted.erase({group, network});
    return std::nullopt;
}

void DeviceTurns::wake()
{
    {
        // Taking the mutex first means a claim that saw its stop flag unset is already waiting, so
        // this notification cannot be lost.
        std::lock_guard<std::mutex> lock(m_mutex);
    }
    m_changed.notify_all();
}

} // namespace sim
} // namespace kelzort
