/*
 * Exercises thread creation, suspension counts, exit codes, priorities and the handling of closed
 * handles. Threads are held at known points by events in a shared gate, so the tests can look at
 * them while they are certain to be alive. The gate lives on the test's stack and closes its
 * events on destruction, so each test waits for its thread to end before returning.
 */
#include <krs/platform/error.h>
#include <krs/platform/event.h>
#include <krs/platform/thread.h>
#include <krs/platform/types.h>

#include <gtest/gtest.h>

#include <atomic>

namespace krs::platform {
namespace {

struct Gate {
    EventHandle go = createEvent(true, false);
    EventHandle done = createEvent(true, false);
    std::atomic<bool> ran{false};
    std::atomic<bool> wasCurrent{false};
    // Not atomic: the test writes it before setting go, and the thread reads it only after waiting
    // for go.
    ThreadHandle self = nullptr;
    ~Gate()
    {
        closeEvent(go);
        closeEvent(done);
    }
};

// Records that it started, then waits for go. The suspension point lies between go and done, so a
// suspended thread can pass the first event without signalling the second.
uint32_t gatedProcedure(void* argument)
{
    auto* gate = static_cast<Gate*>(argument);
    gate->ran = true;
    waitForEvent(gate->go, kInfinite);
    honourSuspension();
    setEvent(gate->done);
    return 42;
}

TEST(Thread, RunsAndEndsWithItsProcedureResult)
{
    Gate gate;
    ThreadHandle thread = createThread(gatedProcedure, &gate, 0);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(waitForThread(thread, 10), kWaitTimeout);
    uint32_t code = 0;
    // No exit code is available while the thread is still held at the gate.
    EXPECT_FALSE(threadExitCode(thread, &code));
    EXPECT_FALSE(isCurrentThread(thread));
    setEvent(gate.go);
    EXPECT_EQ(waitForThread(thread, kInfinite), kWaitObject0);
    EXPECT_TRUE(threadExitCode(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_TRUE(closeThread(thread));
    EXPECT_EQ(waitForThread(thread, 0), kWaitFailed);
}

TEST(Thread, CreatedSuspendedStartsOnResume)
{
    Gate gate;
    // Opened in advance, so that only the suspension can keep the thread from finishing.
    setEvent(gate.go);
    ThreadHandle thread = createThread(gatedProcedure, &gate, kCreateSuspended);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(waitForEvent(gate.done, 30), kWaitTimeout);
    EXPECT_FALSE(gate.ran);
    // Suspend and resume return the count before the call. Creation left it at 1, this raises it
    // to 2, and the two resumes return 2 and 1; the thread runs once the count is 0.
    EXPECT_EQ(suspendThread(thread), 1u);
    EXPECT_EQ(resumeThread(thread), 2u);
    EXPECT_EQ(resumeThread(thread), 1u);
    EXPECT_EQ(waitForThread(thread, kInfinite), kWaitObject0);
    EXPECT_TRUE(gate.ran);
    EXPECT_EQ(resumeThread(thread), 0u);
    closeThread(thread);
}

TEST(Thread, RunningThreadIsHeldWhereItHonoursSuspension)
{
    Gate gate;
    ThreadHandle thread = createThread(gatedProcedure, &gate, 0);
    // Suspended before go is set, so the thread cannot reach done however the two threads are
    // scheduled.
    EXPECT_EQ(suspendThread(thread), 0u);
    setEvent(gate.go);
    EXPECT_EQ(waitForEvent(gate.done, 30), kWaitTimeout);
    EXPECT_EQ(resumeThread(thread), 1u);
    EXPECT_EQ(waitForEvent(gate.done, kInfinite), kWaitObject0);
    waitForThread(thread, kInfinite);
    closeThread(thread);
}

uint32_t reportCurrent(void* argument)
{
    auto* gate = static_cast<Gate*>(argument);
    waitForEvent(gate->go, kInfinite);
    gate->wasCurrent = isCurrentThread(gate->self);
    return 0;
}

TEST(Thread, KnowsItselfAndReportsPrioritiesHonestly)
{
    Gate gate;
    ThreadHandle thread = createThread(reportCurrent, &gate, 0);
    // Must precede setting go, which lets the thread compare itself with this handle.
    gate.self = thread;
    EXPECT_EQ(threadPriority(thread), kThreadPriorityNormal);
    // Lowering is always allowed.
    EXPECT_TRUE(setThreadPriority(thread, kThreadPriorityLowest));
    EXPECT_EQ(threadPriority(thread), kThreadPriorityLowest);
    // Raising again needs a privilege the test may lack: whatever the
    // answer, the priority reported is the one the system took.
    const bool raised = setThreadPriority(thread, kThreadPriorityHighest);
    EXPECT_EQ(threadPriority(thread), raised ? kThreadPriorityHighest : kThreadPriorityLowest);
    setEvent(gate.go);
    waitForThread(thread, kInfinite);
    EXPECT_TRUE(gate.wasCurrent);
    setLastError(0);
    EXPECT_FALSE(setThreadPriority(thread, kThreadPriorityNormal));  // it has ended
    closeThread(thread);
    // A closed handle yields the error values, unlike the ended but still open one above.
    EXPECT_EQ(threadPriority(thread), kThreadPriorityErrorReturn);
    EXPECT_EQ(suspendThread(thread), kSuspendFailed);
}

}  // namespace
}  // namespace krs::platform
