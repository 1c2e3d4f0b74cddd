/*
 * Exercises events through their handles alone: created with a manual-reset flag and an initial
 * state, then waited on, signalled, reset and closed. A successful wait on an auto-reset event
 * uses up its signal, so the order of the waits is part of what is tested. Timeouts of 0 turn a
 * wait into a probe of the current state. The last test adds threads, whose results are read only
 * after they are joined.
 */
#include <krs/platform/error.h>
#include <krs/platform/event.h>
#include <krs/platform/types.h>

#include <gtest/gtest.h>

#include <thread>

namespace krs::platform {
namespace {

TEST(Event, AutoResetLetsOneWaitThroughManualStaysSignalled)
{
    EventHandle autoReset = createEvent(false, true);
    EventHandle manual = createEvent(true, true);
    ASSERT_NE(autoReset, nullptr);
    ASSERT_NE(manual, nullptr);
    EXPECT_NE(autoReset, manual);
    // The first wait takes the initial signal, so the same call right after it times out.
    EXPECT_EQ(waitForEvent(autoReset, 0), kWaitObject0);
    EXPECT_EQ(waitForEvent(autoReset, 0), kWaitTimeout);
    EXPECT_EQ(waitForEvent(manual, 0), kWaitObject0);
    EXPECT_EQ(waitForEvent(manual, 0), kWaitObject0);
    EXPECT_TRUE(resetEvent(manual));
    EXPECT_EQ(waitForEvent(manual, 20), kWaitTimeout);
    EXPECT_TRUE(setEvent(autoReset));
    EXPECT_EQ(waitForEvent(autoReset, kInfinite), kWaitObject0);
    EXPECT_TRUE(closeEvent(autoReset));
    EXPECT_TRUE(closeEvent(manual));
}

TEST(Event, WaitForAnyTakesTheLowestSignalledOnly)
{
    EventHandle events[3] = {createEvent(false, false), createEvent(false, true),
                             createEvent(false, true)};
    EXPECT_EQ(waitForAnyEvent(events, 3, 0), kWaitObject0 + 1);
    // The previous wait took only index 1, although index 2 was signalled too; that signal is
    // still there for this call.
    EXPECT_EQ(waitForAnyEvent(events, 3, 0), kWaitObject0 + 2);
    EXPECT_EQ(waitForAnyEvent(events, 3, 10), kWaitTimeout);
    for (EventHandle e : events)
        closeEvent(e);
}

TEST(Event, BadHandlesAndCountsFail)
{
    EventHandle event = createEvent(false, false);
    closeEvent(event);
    setLastError(0);
    EXPECT_EQ(waitForEvent(event, 0), kWaitFailed);
    EXPECT_EQ(lastError(), kErrorInvalidHandle);
    EXPECT_FALSE(setEvent(event));
    EXPECT_FALSE(closeEvent(event));
    EventHandle live = createEvent(false, true);
    // A count of 0 fails at once instead of timing out, even though the event behind the pointer
    // is signalled.
    EXPECT_EQ(waitForAnyEvent(&live, 0, 0), kWaitFailed);
    EventHandle mixed[2] = {live, event};
    EXPECT_EQ(waitForAnyEvent(mixed, 2, 0), kWaitFailed);
    EXPECT_EQ(waitForEvent(live, 0), kWaitObject0);  // a failed wait takes nothing
    closeEvent(live);
}

TEST(Event, SignalFromAnotherThreadWakesTheWaiterOfThatEvent)
{
    EventHandle events[2] = {createEvent(false, false), createEvent(false, false)};
    uint32_t woke = kWaitFailed;
    std::thread waiter([&] { woke = waitForAnyEvent(events, 2, kInfinite); });
    // The signal may come before the waiter has started waiting; an auto-reset event keeps it
    // until a wait takes it.
    setEvent(events[1]);
    waiter.join();
    EXPECT_EQ(woke, kWaitObject0 + 1);
    // Two signals of an auto-reset event let two waiters through, one each.
    uint32_t a = kWaitFailed;
    uint32_t b = kWaitFailed;
    std::thread first([&] { a = waitForEvent(events[0], 5000); });
    std::thread second([&] { b = waitForEvent(events[0], 5000); });
    setEvent(events[0]);
    // The loop ends once a probe finds no signal, which means one of the two waiters took it. Only
    // then is the second signal given: setting an event that is still signalled would merge both
    // into one.
    while (waitForEvent(events[0], 0) == kWaitObject0) {
        setEvent(events[0]);  // taken back by this thread: give it again
        std::this_thread::yield();
    }
    setEvent(events[0]);
    first.join();
    second.join();
    EXPECT_EQ(a, kWaitObject0);
    EXPECT_EQ(b, kWaitObject0);
    for (EventHandle e : events)
        closeEvent(e);
}

}  // namespace
}  // namespace krs::platform
