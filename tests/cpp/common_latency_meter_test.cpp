/*
 * Tests for LatencyMeter, which pairs each start sample with end samples from every named output
 * in arrival order and reports the mean of end minus start. A frame's latency is taken from its
 * latest output end, and it only counts once every output has delivered. Ends that come before any
 * start wait for later starts. get_latency(false) only reads the mean, while get_latency(true)
 * also clears it. The history size bounds how many samples may wait. Frames that overflow it are
 * dropped as a whole, so their late ends never pair with a later start.
 */
#include "common/latency_meter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using kelzort::LatencyMeter;
using namespace std::chrono_literals;

namespace {

// Puts every sample one hour past the clock epoch plus a small offset, so the tests can write
// times as plain nanosecond offsets.
LatencyMeter::TimestampType at(std::chrono::nanoseconds offset)
{
    return LatencyMeter::TimestampType(std::chrono::hours(1) + offset);
}

} // namespace

// Trace: starts 0 and 100 pair with ends 50 and 250 in order, giving 50 and 150, a mean of 100.
TEST(LatencyMeter, OneOutputPairsEachEndSampleWithTheOldestStart)
{
    LatencyMeter meter({"out"}, 512);
    EXPECT_EQ(KELZO_NOT_AVAILABLE, meter.get_latency(false).status());

    meter.add_start_sample(at(0ns));
    meter.add_start_sample(at(100ns));
    meter.add_end_sample("out", at(50ns)); // frame 0: 50
    EXPECT_EQ(50ns, *meter.get_latency(false));
    meter.add_end_sample("out", at(250ns)); // frame 1: 150
    EXPECT_EQ(100ns, *meter.get_latency(false));
    EXPECT_EQ(100ns, *meter.get_latency(false)); // without clearing the mean stays

    // The clearing read still returns the accumulated mean and then empties it, so the next read
    // has nothing.
    EXPECT_EQ(100ns, *meter.get_latency(true));
    EXPECT_EQ(KELZO_NOT_AVAILABLE, meter.get_latency(true).status());
}

TEST(LatencyMeter, TwoOutputsPairOnlyWhenBothDeliveredToTheLaterOne)
{
    // With two outputs the frame waits for both, and its latency uses the later end: b at 100 is
    // earlier than a at 300, so the result is 300 - 0.
    LatencyMeter meter({"a", "b"}, 512);
    meter.add_start_sample(at(0ns));
    meter.add_end_sample("a", at(300ns));
    EXPECT_EQ(KELZO_NOT_AVAILABLE, meter.get_latency(false).status());
    meter.add_end_sample("b", at(100ns));
    EXPECT_EQ(300ns, *meter.get_latency(true));
}

TEST(LatencyMeter, EndSamplesBeforeAnyStartWaitForLaterStartsInOrder)
{
    LatencyMeter meter({"out"}, 512);
    meter.add_end_sample("out", at(1000ns));
    meter.add_end_sample("out", at(2000ns));
    EXPECT_EQ(KELZO_NOT_AVAILABLE, meter.get_latency(false).status());
    // Queued ends are consumed oldest first, so the mean is (100 + 300) / 2 = 200.
    meter.add_start_sample(at(900ns));  // paired with 1000: 100
    meter.add_start_sample(at(1700ns)); // paired with 2000: 300
    EXPECT_EQ(200ns, *meter.get_latency(false));
}

TEST(LatencyMeter, MeanOfANegativeSumStaysNegative)
{
    // An end stamped before its start (clock readings of different threads) makes the sum negative.
    LatencyMeter meter({"out"}, 512);
    meter.add_end_sample("out", at(100ns));
    meter.add_start_sample(at(400ns));
    meter.add_end_sample("out", at(600ns));
    meter.add_start_sample(at(700ns));
    EXPECT_EQ(-200ns, *meter.get_latency(false)); // (-300 + -100) / 2
}

TEST(LatencyMeter, UnknownOutputThrowsAndChangesNothing)
{
    LatencyMeter meter({"out"}, 512);
    meter.add_start_sample(at(0ns));
    // The throwing call must leave the waiting start unpaired, which is why the later valid end
    // still yields 10.
    EXPECT_THROW(meter.add_end_sample("other", at(10ns)), std::out_of_range);
    EXPECT_EQ(KELZO_NOT_AVAILABLE, meter.get_latency(false).status());
    meter.add_end_sample("out", at(10ns));
    EXPECT_EQ(10ns, *meter.get_latency(false));
}

TEST(LatencyMeter, StartsBeyondTheHistoryAreDroppedAndTheirEndsNeverMispaired)
{
    // A history of 4 leaves room for only 3 waiting starts, so of the five starts only offsets 0,
    // 10 and 20 are kept.
    LatencyMeter meter({"out"}, 4); // holds 3 waiting samples
    for (int i = 0; i < 5; i++) {
        meter.add_start_sample(at(std::chrono::nanoseconds(i * 10))); // frames 3 and 4 do not fit
    }
    for (int i = 0; i < 3; i++) {
        meter.add_end_sample("out", at(1000ns));
    }
    // Trace: (1000 + 990 + 980) / 3 = 990.
    EXPECT_EQ(990ns, *meter.get_latency(true)); // starts 0, 10, 20 paired

    // These ends belong to the dropped frames 3 and 4 and are discarded; they must not pair with
    // the start at 5000.
    meter.add_end_sample("out", at(2000ns)); // frame 3
    meter.add_end_sample("out", at(2000ns)); // frame 4
    meter.add_start_sample(at(5000ns));      // frame 5: not the start of frame 3
    EXPECT_EQ(KELZO_NOT_AVAILABLE, meter.get_latency(false).status());
    meter.add_end_sample("out", at(5100ns));
    EXPECT_EQ(100ns, *meter.get_latency(true));
}

TEST(LatencyMeter, AnEndBeyondTheHistoryDropsItsWholeFrame)
{
    // Three starts fit, but the fourth end on output a (frame 3) overflows the history and marks
    // frame 3 as dropped.
    LatencyMeter meter({"a", "b"}, 4);
    for (int i = 0; i < 3; i++) {
        meter.add_start_sample(at(std::chrono::nanoseconds(i * 10)));
    }
    for (int i = 0; i < 4; i++) {
        meter.add_end_sample("a", at(std::chrono::nanoseconds(i * 10 + 5))); // frame 3 does not fit
    }
    for (int i = 0; i < 3; i++) {
        meter.add_end_sample("b", at(std::chrono::nanoseconds(i * 10 + 6)));
    }
    // Frames 0 to 2 end on a at 5, 15, 25 and on b at 6, 16, 26; the later end minus the start is
    // 6 for each.
    EXPECT_EQ(6ns, *meter.get_latency(true));

    meter.add_start_sample(at(30ns));
    meter.add_start_sample(at(40ns));
    meter.add_end_sample("a", at(45ns)); // frame 4
    // Frame 3 already lost its a end, so this b end cannot complete it, and frame 4 still lacks
    // its b end.
    meter.add_end_sample("b", at(36ns)); // frame 3, incomplete for good
    EXPECT_EQ(KELZO_NOT_AVAILABLE, meter.get_latency(false).status());
    meter.add_end_sample("b", at(46ns)); // frame 4
    // Frame 4 completes with ends 45 and 46 against start 40, giving 6.
    EXPECT_EQ(6ns, *meter.get_latency(true));
}

TEST(LatencyMeter, ConcurrentSenderAndReceivers)
{
    constexpr int FRAMES = 20000;
    // Keeping the sender at most 256 frames ahead of the slower receiver stays below the history
    // of 512, so no frame is dropped.
    constexpr int MAX_IN_FLIGHT = 256; // fewer than the history holds
    LatencyMeter meter({"a", "b"}, 512);
    std::atomic<int> sent{0};
    std::atomic<int> received[2] = {{0}, {0}};
    auto receiver = [&](const std::string &name, std::atomic<int> &count) {
        for (int i = 0; i < FRAMES; i++) {
            // Each receiver posts end i only after start i was added.
            while (sent.load() <= i) {
                std::this_thread::yield();
            }
            meter.add_end_sample(name, at(std::chrono::nanoseconds(i * 10 + 7)));
            count++;
        }
    };
    std::thread a(receiver, "a", std::ref(received[0]));
    std::thread b(receiver, "b", std::ref(received[1]));
    for (int i = 0; i < FRAMES; i++) {
        while ((i - std::min(received[0].load(), received[1].load())) >= MAX_IN_FLIGHT) {
            std::this_thread::yield();
        }
        meter.add_start_sample(at(std::chrono::nanoseconds(i * 10)));
        sent++;
    }
    a.join();
    b.join();
    // Every frame ends on both outputs 7ns after its start, so the mean is exactly 7 whatever the
    // interleaving.
    EXPECT_EQ(7ns, *meter.get_latency(false));
}
