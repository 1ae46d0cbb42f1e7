/*
 * Tests for the threading and waiting primitives. StatusThread runs a function on a named thread
 * and hands back its status through get() or its destructor. Barrier releases callers in repeating
 * phases and can be terminated. Event is a manual-reset flag and Semaphore a counting one.
 * WaitableGroup waits on several objects and reports the lowest signalled index. WaitOrShutdown
 * combines an object with a shutdown event that takes priority. Timeouts are converted to a 32-bit
 * value where large values mean an infinite wait.
 */
#include "common/barrier.hpp"
#include "common/event_internal.hpp"
#include "common/os/waitable.hpp"
#include "common/status_thread.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <pthread.h>

using namespace std::chrono_literals;
using kelzort::Event;
using kelzort::Semaphore;

namespace {

// Only a guard against hanging when something is broken; no test waits this long when it passes.
constexpr auto FAILURE_GUARD = 10s;

} // namespace

// get() joins the thread on the first call and caches the returned status, so repeated calls
// return it without joining again.
TEST(StatusThread, GetJoinsOnceAndKeepsTheStatus)
{
    std::atomic<int> calls{0};
    StatusThread thread("worker", [&calls]() {
        calls++;
        return KELZO_NOT_FOUND;
    });
    EXPECT_EQ(KELZO_NOT_FOUND, thread.get());
    EXPECT_EQ(KELZO_NOT_FOUND, thread.get()); // no second join (that would throw)
    EXPECT_EQ(1, calls.load());
}

// Thread names are cut to 15 characters, the pthread limit of 16 bytes including the terminator.
// Leaving the scope joins the thread, so finished is already true afterwards.
TEST(StatusThread, NamesTheThreadCutTo15CharactersAndDestructorWaits)
{
    char name[32] = {};
    std::atomic<bool> finished{false};
    {
        StatusThread thread("A_VERY_LONG_THREAD_NAME", [&name, &finished]() {
            pthread_getname_np(pthread_self(), name, sizeof(name));
            std::this_thread::sleep_for(20ms);
            finished = true;
            return KELZO_SUCCESS;
        });
    }
    EXPECT_TRUE(finished.load());
    EXPECT_STREQ("A_VERY_LONG_THR", name);

    char unnamed[32] = {};
    StatusThread anonymous("", [&unnamed]() {
        pthread_getname_np(pthread_self(), unnamed, sizeof(unnamed));
        return KELZO_SUCCESS;
    });
    EXPECT_EQ(KELZO_SUCCESS, anonymous.get());
    // An empty name skips the rename, so the thread keeps the name it got from its creator.
    EXPECT_STRNE("", unnamed); // left with the name it inherited
}

TEST(Barrier, CountOneNeverBlocksAndPhasesRepeat)
{
    // With a count of 1 each arrival completes the phase by itself.
    kelzort::Barrier single(1);
    single.arrive_and_wait();
    single.arrive_and_wait();

    // Each of the three phases needs both threads to arrive, so the barrier is reused across
    // phases.
    kelzort::Barrier pair(2);
    std::atomic<int> phases{0};
    StatusThread other("other", [&]() {
        for (int i = 0; i < 3; i++) {
            pair.arrive_and_wait();
            phases++;
        }
        return KELZO_SUCCESS;
    });
    for (int i = 0; i < 3; i++) {
        pair.arrive_and_wait();
    }
    EXPECT_EQ(KELZO_SUCCESS, other.get());
    EXPECT_EQ(3, phases.load());
}

TEST(Barrier, TerminateReleasesWaitersAndLaterArrivals)
{
    kelzort::Barrier barrier(3);
    std::atomic<int> released{0};
    StatusThread first("w1", [&]() {
        barrier.arrive_and_wait();
        released++;
        return KELZO_SUCCESS;
    });
    StatusThread second("w2", [&]() {
        barrier.arrive_and_wait();
        released++;
        return KELZO_SUCCESS;
    });
    std::this_thread::sleep_for(20ms); // let them reach the wait; the test is correct either way
    // Only two of the three parties ever arrive, so only terminate() can let them out.
    barrier.terminate();
    first.get();
    second.get();
    EXPECT_EQ(2, released.load());
    barrier.arrive_and_wait(); // returns at once
}

TEST(Event, ManualResetStaysSignalledUntilReset)
{
    // A manual-reset event: waits do not consume the signal, a repeated signal is harmless, and
    // only reset() clears it.
    auto event = Event::create(Event::State::not_signalled);
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->is_auto_reset());
    EXPECT_EQ(KELZO_TIMEOUT, event->wait(0ms));
    EXPECT_EQ(KELZO_TIMEOUT, event->wait(5ms));
    EXPECT_EQ(KELZO_SUCCESS, event->signal());
    EXPECT_EQ(KELZO_SUCCESS, event->signal());
    EXPECT_EQ(KELZO_SUCCESS, event->wait(0ms));
    EXPECT_EQ(KELZO_SUCCESS, event->wait(0ms));
    EXPECT_EQ(KELZO_SUCCESS, event->reset());
    EXPECT_EQ(KELZO_TIMEOUT, event->wait(0ms));
    EXPECT_EQ(KELZO_SUCCESS, event->reset()); // resetting a clear event is fine

    // create_shared yields an Expected holding a pointer, hence the double dereference.
    auto signalled = Event::create_shared(Event::State::signalled);
    ASSERT_TRUE(signalled);
    EXPECT_EQ(KELZO_SUCCESS, (*signalled)->wait(0ms));
}

TEST(Event, InfiniteWaitWokenByAnotherThreadAndMoveEmptiesTheSource)
{
    auto created = Event::create_shared(Event::State::not_signalled);
    ASSERT_TRUE(created);
    // release() takes the shared pointer out of the Expected so both lambdas can capture it by
    // value.
    auto event = created.release();
    StatusThread waiter("waiter", [event]() { return event->wait(kelzort::Waitable::INIFINITE_TIMEOUT()); });
    // An INT64_MAX millisecond timeout converts to the infinite OS value, as the Timeouts test
    // checks.
    StatusThread longer("waiter2", [event]() { return event->wait(std::chrono::milliseconds(INT64_MAX)); });
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(KELZO_SUCCESS, event->signal());
    EXPECT_EQ(KELZO_SUCCESS, waiter.get());
    EXPECT_EQ(KELZO_SUCCESS, longer.get());

    auto original = Event::create(Event::State::signalled);
    ASSERT_TRUE(original);
    // Moving leaves the source without a handle, so only the moved-to event owns it.
    Event moved(std::move(original.value()));
    EXPECT_EQ(nullptr, original->get_underlying_handle());
    EXPECT_EQ(KELZO_SUCCESS, moved.wait(0ms));
}

TEST(Timeouts, ValuesPast32BitsWaitForeverOthersKeepTheLow32Bits)
{
    // The infinite timeout is 4294967295 ms, the largest 32-bit value.
    EXPECT_EQ(4294967295u, static_cast<uint64_t>(kelzort::Waitable::INIFINITE_TIMEOUT().count()));
    EXPECT_EQ(0xFFFFFFFFu, kelzort::to_os_timeout(std::chrono::milliseconds(INT64_MAX)));
    // 4294967296 ms is one past 32 bits; it maps to infinite instead of wrapping to 0.
    EXPECT_EQ(0xFFFFFFFFu, kelzort::to_os_timeout(4294967296ms));
    EXPECT_EQ(0u, kelzort::to_os_timeout(0ms));
    EXPECT_EQ(1234u, kelzort::to_os_timeout(1234ms));
}

TEST(Semaphore, EachSignalLetsExactlyOneWaitThrough)
{
    // Each signal adds one unit and each successful wait consumes exactly one.
    auto semaphore = Semaphore::create(0);
    ASSERT_TRUE(semaphore);
    EXPECT_TRUE(semaphore->is_auto_reset());
    EXPECT_EQ(KELZO_TIMEOUT, semaphore->wait(0ms));
    EXPECT_EQ(KELZO_SUCCESS, semaphore->signal());
    EXPECT_EQ(KELZO_SUCCESS, semaphore->wait(0ms));
    EXPECT_EQ(KELZO_TIMEOUT, semaphore->wait(0ms));

    auto counted = Semaphore::create_shared(2);
    ASSERT_TRUE(counted);
    EXPECT_EQ(KELZO_SUCCESS, (*counted)->wait(0ms));
    EXPECT_EQ(KELZO_SUCCESS, (*counted)->wait(0ms));
    EXPECT_EQ(KELZO_TIMEOUT, (*counted)->wait(0ms));
}

TEST(Semaphore, CountsStopAtTheMaximum)
{
    constexpr uint32_t MAX = 2147483647u;
    // Initial counts above 2147483647 make creation fail in both factories and log the failing OS
    // call.
    for (const uint32_t count : {MAX + 1, 0xFFFFFFFFu}) {
        test_support::LogCapture log;
        EXPECT_EQ(KELZO_EVENT_CREATE_FAIL, Semaphore::create(count).status()) << count;
        EXPECT_EQ(KELZO_EVENT_CREATE_FAIL, Semaphore::create_shared(count).status()) << count;
        EXPECT_NE(std::string::npos, log.text().find("Call to CreateSemaphoreA failed with last_error="));
    }

    auto full = Semaphore::create(MAX);
    ASSERT_TRUE(full);
    {
        test_support::LogCapture log;
        // Signalling a semaphore already at its maximum fails and logs instead of raising the
        // count.
        EXPECT_EQ(KELZO_INTERNAL_FAILURE, full->signal());
        EXPECT_NE(std::string::npos, log.text().find("ReleaseSemaphore on handle="));
    }
    // A unit taken, by a single or a group wait, makes room for exactly one more.
    EXPECT_EQ(KELZO_SUCCESS, full->wait(0ms));
    EXPECT_EQ(KELZO_SUCCESS, full->signal());
    // A group wait that succeeds also consumes a unit, so exactly one more signal fits before the
    // count is full again.
    kelzort::WaitableGroup group({std::ref<kelzort::Waitable>(*full)});
    ASSERT_TRUE(group.wait_any(0ms));
    EXPECT_EQ(KELZO_SUCCESS, full->signal());
    test_support::LogCapture log;
    EXPECT_EQ(KELZO_INTERNAL_FAILURE, full->signal());
}

// Two waiters each take 200 units from 400 signals; the final zero-timeout wait checks that no
// unit was left over or taken twice.
TEST(Semaphore, ConcurrentWaitersShareUnitsWithoutLosingAny)
{
    auto created = Semaphore::create_shared(0);
    ASSERT_TRUE(created);
    auto semaphore = created.release();
    constexpr int UNITS_PER_WAITER = 200;
    std::atomic<int> taken{0};
    auto take = [&]() {
        for (int i = 0; i < UNITS_PER_WAITER; i++) {
            // FAILURE_GUARD turns a lost unit into a timeout status instead of a hang.
            if (KELZO_SUCCESS != semaphore->wait(FAILURE_GUARD)) {
                return KELZO_TIMEOUT;
            }
            taken++;
        }
        return KELZO_SUCCESS;
    };
    StatusThread a("a", take);
    StatusThread b("b", take);
    for (int i = 0; i < 2 * UNITS_PER_WAITER; i++) {
        ASSERT_EQ(KELZO_SUCCESS, semaphore->signal());
    }
    EXPECT_EQ(KELZO_SUCCESS, a.get());
    EXPECT_EQ(KELZO_SUCCESS, b.get());
    EXPECT_EQ(2 * UNITS_PER_WAITER, taken.load());
    EXPECT_EQ(KELZO_TIMEOUT, semaphore->wait(0ms));
}

// When several objects are signalled, wait_any reports the lowest index and consumes only that
// object.
TEST(WaitableGroup, LowestSignalledIndexWinsAndTakesTheSemaphoreUnit)
{
    auto event = Event::create(Event::State::not_signalled);
    auto semaphore = Semaphore::create(0);
    ASSERT_TRUE(event && semaphore);
    kelzort::WaitableGroup group({std::ref<kelzort::Waitable>(*event), std::ref<kelzort::Waitable>(*semaphore)});

    EXPECT_EQ(KELZO_TIMEOUT, group.wait_any(0ms).status());
    semaphore->signal();
    auto index = group.wait_any(0ms);
    ASSERT_TRUE(index);
    // The semaphore is index 1 in the group, and its unit is taken by this wait.
    EXPECT_EQ(1u, *index);
    EXPECT_EQ(KELZO_TIMEOUT, group.wait_any(0ms).status()); // the unit was taken

    semaphore->signal();
    event->signal();
    EXPECT_EQ(0u, *group.wait_any(0ms));
    EXPECT_EQ(KELZO_SUCCESS, semaphore->wait(0ms)); // the event won; the unit is still there
}

TEST(WaitOrShutdown, ShutdownWinsObjectOtherwiseAndTimeout)
{
    auto shutdown = Event::create_shared(Event::State::not_signalled);
    auto semaphore = Semaphore::create_shared(0);
    ASSERT_TRUE(shutdown && semaphore);
    kelzort::WaitOrShutdown waiter(*semaphore, *shutdown);

    EXPECT_EQ(KELZO_TIMEOUT, waiter.wait(0ms));
    (*semaphore)->signal();
    EXPECT_EQ(KELZO_SUCCESS, waiter.wait(0ms));

    (*semaphore)->signal();
    (*shutdown)->signal();
    // With both signalled the shutdown wins, and the manual-reset shutdown event keeps winning on
    // later waits.
    EXPECT_EQ(KELZO_SHUTDOWN_EVENT_SIGNALED, waiter.wait(0ms));
    EXPECT_EQ(KELZO_SHUTDOWN_EVENT_SIGNALED, waiter.wait(0ms)); // the shutdown stays signalled

    // A blocked wait is ended by the shutdown from another thread.
    auto shutdown2 = Event::create_shared(Event::State::not_signalled);
    auto idle = Semaphore::create_shared(0);
    ASSERT_TRUE(shutdown2 && idle);
    auto shutdown_event = shutdown2.release();
    // The stopper may signal before or after the wait begins; since the event stays signalled, the
    // result is the shutdown either way.
    kelzort::WaitOrShutdown blocked(idle.release(), shutdown_event);
    StatusThread stopper("stopper", [shutdown_event]() { return shutdown_event->signal(); });
    EXPECT_EQ(KELZO_SHUTDOWN_EVENT_SIGNALED, blocked.wait(kelzort::Waitable::INIFINITE_TIMEOUT()));
    EXPECT_EQ(KELZO_SUCCESS, stopper.get());
}
