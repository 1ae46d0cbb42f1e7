// How scheduled groups share a device's time, on simulated time only: the turns' decisions, checked exactly.
#include "sim/frames/sim_device_turns.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace kelzort::sim;
using namespace std::chrono_literals;

namespace {

const SimTime T0 = SimTime{} + 1h;

struct GroupSpec {
    SimClock::duration period;
    size_t networks = 1;
    uint32_t threshold = 0;
    std::chrono::milliseconds timeout{0};
    uint8_t priority = 0;
};

// Drives every network of every group flat out for `horizon` of simulated time, the host never late: each frame
// asks for the device as soon as the network's previous frame has fired. Gives the frames fired per network.
std::vector<std::vector<uint64_t>> run_flat_out(const std::vector<GroupSpec> &specs, SimClock::duration horizon)
{
    DeviceTurns turns;
    struct Net {
        size_t group;
        size_t network;
        SimTime earliest; // its frame may start occupying the device from then
        SimTime ask;      // when the host asks (again)
    };
    std::vector<DeviceTurns::GroupId> ids;
    std::vector<Net> nets;
    for (size_t g = 0; g < specs.size(); g++) {
        ids.push_back(turns.add_group(specs[g].period, []() { return true; }));
        turns.set_threshold(ids[g], specs[g].threshold);
        turns.set_timeout(ids[g], specs[g].timeout);
        turns.set_priority(ids[g], specs[g].priority);
        for (size_t n = 0; n < specs[g].networks; n++) {
            nets.push_back(Net{g, n, T0, T0});
        }
    }
    std::vector<std::vector<uint64_t>> fired(specs.size());
    for (size_t g = 0; g < specs.size(); g++) {
        fired[g].assign(specs[g].networks, 0);
    }
    while (true) {
        auto next = &nets.front();
        for (auto &net : nets) {
            if (net.ask < next->ask) {
                next = &net;
            }
        }
        if (next->ask >= T0 + horizon) {
            break;
        }
        const auto start = turns.try_claim(ids[next->group], next->network, next->earliest, next->ask);
        if (start) {
            EXPECT_GE(*start, next->earliest);
            const auto fire = *start + specs[next->group].period;
            if (fire <= T0 + horizon) {
                fired[next->group][next->network]++;
            }
            next->earliest = fire;
            next->ask = fire;
        } else {
            next->ask = std::max(next->ask + 1ns, turns.next_decision());
        }
    }
    return fired;
}

TEST(DeviceTurns, GroupsDrivenFlatOutShareTheDeviceAsDocumented)
{
    struct Case {
        const char *what;
        std::vector<GroupSpec> groups;
        std::vector<uint64_t> frames; // per group, each network, in one second, within one
    };
    const std::vector<Case> cases = {
        {"alone, a group runs at its rate", {{10ms}}, {100}},
        {"two equal groups: half each", {{10ms}, {10ms}}, {50, 50}},
        {"each frame takes its own group's time", {{10ms}, {30ms}}, {25, 25}},
        {"three groups in turn", {{10ms}, {10ms}, {20ms}}, {25, 25, 25}},
        {"a threshold of 3 runs three frames a turn", {{10ms, 1, 3}, {10ms}}, {75, 25}},
        {"a timeout longer than the frames holds the device", {{10ms, 1, 0, 25ms}, {10ms}}, {57, 29}},
        {"a timeout without end holds it for good", {{10ms, 1, 0, std::chrono::milliseconds::max()}, {10ms}}, {100, 0}},
        {"a negative timeout is none", {{10ms, 1, 0, std::chrono::milliseconds::min()}, {10ms}}, {50, 50}},
        {"a higher priority takes every turn it wants", {{10ms, 1, 0, 0ms, 1}, {10ms}}, {100, 0}},
        {"networks of one group share its turns", {{10ms, 2}, {10ms}}, {50, 50}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto fired = run_flat_out(c.groups, 1s);
        for (size_t g = 0; g < c.groups.size(); g++) {
            for (const auto frames : fired[g]) {
                // The horizon cuts the last round anywhere.
                EXPECT_NEAR(double(frames), double(c.frames[g]), 1.0);
            }
        }
    }
}

TEST(DeviceTurns, AFrameGrantedToASlowHostThreadKeepsItsTurn)
{
    DeviceTurns turns;
    const auto a = turns.add_group(10ms, []() { return true; });
    const auto b = turns.add_group(10ms, []() { return true; });
    EXPECT_EQ(T0, turns.try_claim(a, 0, T0, T0));
    EXPECT_FALSE(turns.try_claim(b, 0, T0 + 1ms, T0 + 1ms)); // waits for a's turn to end
    // a asks for its next frame after its turn: b's turn comes first, decided by a's thread...
    EXPECT_FALSE(turns.try_claim(a, 0, T0 + 10ms, T0 + 15ms));
    EXPECT_EQ(T0 + 20ms, turns.next_decision());
    // ...and a, asking again long after, has the turn after b's.
    EXPECT_EQ(T0 + 20ms, turns.try_claim(a, 0, T0 + 10ms, T0 + 40ms));
    // b's thread, late, still finds the start it was granted.
    EXPECT_EQ(T0 + 10ms, turns.try_claim(b, 0, T0 + 1ms, T0 + 45ms));
}

TEST(DeviceTurns, AnIdleDeviceStartsATurnWhenTheFirstFrameComesAndForgetsRemovedGroups)
{
    DeviceTurns turns;
    const auto a = turns.add_group(10ms, []() { return false; });
    const auto b = turns.add_group(10ms, []() { return false; });
    EXPECT_EQ(T0, turns.try_claim(a, 0, T0, T0));
    // Nobody wanted the device after a's turn: b's frame starts when it comes.
    EXPECT_EQ(T0 + 50ms, turns.try_claim(b, 0, T0 + 50ms, T0 + 50ms));
    EXPECT_FALSE(turns.try_claim(a, 0, T0 + 55ms, T0 + 55ms));
    turns.remove_group(a);
    EXPECT_EQ(T0 + 60ms, turns.try_claim(b, 0, T0 + 60ms, T0 + 60ms));
    // A group the turns do not know is not held back.
    EXPECT_EQ(T0 + 61ms, turns.try_claim(a, 0, T0 + 61ms, T0 + 61ms));
}

} // namespace
