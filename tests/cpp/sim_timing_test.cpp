// The simulated clock arithmetic, on made-up times: pacing slots, catching up, output room and latency.
#include "sim/frames/sim_timing.hpp"

#include <gtest/gtest.h>

using namespace kelzort::sim;
using std::chrono::microseconds;

namespace {

const SimTime T0 = SimTime{} + std::chrono::hours(1);

SimTime at(int64_t us) { return T0 + microseconds(us); }

TEST(PacingTest, SlotsFollowTheStartAndLateFramesAreMadeUpWithinTheCatchUp)
{
    Pacing pacing(microseconds(100), microseconds(400));
    ASSERT_TRUE(pacing.paced());
    // The first frame fires one period after it arrives.
    EXPECT_EQ(at(100), pacing.slot(at(0)));
    pacing.fired(at(100), at(100));
    // Later slots ignore arrivals: one period after the previous slot.
    EXPECT_EQ(at(200), pacing.slot(at(150)));
    // Fired 250 us late (input or room came late): the next slots stay on the grid, so the frames catch up.
    pacing.fired(at(200), at(450));
    EXPECT_EQ(at(300), pacing.slot(at(450)));
    pacing.fired(at(300), at(450));
    EXPECT_EQ(at(400), pacing.slot(at(450)));
    // More than the catch-up late: the schedule follows, that far behind the fire.
    pacing.fired(at(400), at(1400));
    EXPECT_EQ(at(1400 - 400 + 100), pacing.slot(at(1400)));
    // A restart (deactivation) begins again one period after the next arrival.
    pacing.restart();
    EXPECT_EQ(at(5100), pacing.slot(at(5000)));
}

TEST(PacingTest, WithoutARateTheSlotNeverHoldsAFrameBack)
{
    Pacing pacing(SimClock::duration::zero(), microseconds(400));
    EXPECT_FALSE(pacing.paced());
    EXPECT_EQ(SimTime::min(), pacing.slot(at(0)));
    pacing.fired(at(0), at(0));
    EXPECT_EQ(SimTime::min(), pacing.slot(at(5)));
}

TEST(OutputTimingTest, FramesInsideTheirLatencyTakeNoRoom)
{
    OutputTiming timing(2, 16);
    // Three frames still inside their latency at 0: room at 0, none once two of them are ready and unread.
    timing.push(at(10));
    timing.push(at(20));
    timing.push(at(30));
    EXPECT_EQ(at(0), timing.earliest_room(at(0)));
    EXPECT_EQ(at(15), timing.earliest_room(at(15)));
    EXPECT_EQ(std::nullopt, timing.earliest_room(at(20)));
    EXPECT_EQ(1u, timing.ready_count(at(15)));
}

TEST(OutputTimingTest, RoomAppearsWhenAReadFreedItEvenIfTheCoreLooksLater)
{
    OutputTiming timing(2, 16);
    timing.push(at(10));
    timing.push(at(20));
    timing.push(at(30));
    // Read at 40 and 50: at 35 three frames waited, and room for a third came only with the second read.
    timing.pop(at(40));
    timing.pop(at(50));
    EXPECT_EQ(at(50), timing.earliest_room(at(35)));
    EXPECT_EQ(at(15), timing.earliest_room(at(15)));
    EXPECT_EQ(at(60), timing.earliest_room(at(60)));
    timing.clear();
    EXPECT_TRUE(timing.empty());
    EXPECT_EQ(at(0), timing.earliest_room(at(0)));
}

TEST(OutputTimingTest, AtMostTheInFlightLimitOfFramesAreInsideTheirLatency)
{
    OutputTiming timing(4, 3);
    for (int64_t ready : {100, 110, 120}) {
        timing.push(at(ready));
    }
    // Three frames inside their latency at 50: the next may fire when the first of them is out.
    EXPECT_EQ(at(100), timing.earliest_room(at(50)));
}

} // namespace
