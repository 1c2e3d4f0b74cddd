/*
 * Checks that the lock can be re-entered by its owner and keeps other threads out until each enter
 * has been matched by a leave. A second thread is needed to probe it, since the owner's own
 * attempts succeed.
 */
#include <krs/platform/sync.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace krs::platform {
namespace {

// The join comes before the result is read, so a plain bool is enough. A successful probe leaves
// again at once.
bool tryFromOtherThread(CriticalSection& section)
{
    bool entered = false;
    std::thread([&] {
        entered = section.tryEnter();
        if (entered)
            section.leave();
    }).join();
    return entered;
}

TEST(CriticalSection, OwnerReentersOthersWaitForTheLastLeave)
{
    CriticalSection section;
    section.enter();
    section.enter();
    // This is the third hold, so three leaves must follow.
    EXPECT_TRUE(section.tryEnter());
    EXPECT_FALSE(tryFromOtherThread(section));
    section.leave();
    section.leave();
    EXPECT_FALSE(tryFromOtherThread(section));
    section.leave();
    EXPECT_TRUE(tryFromOtherThread(section));
}

TEST(CriticalSection, SerialisesThreads)
{
    CriticalSection section;
    // Deliberately not atomic: only the lock prevents lost updates, and the total must be 80000.
    long counter = 0;
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                section.enter();
                section.enter();  // nested, as a locked helper calling another
                ++counter;
                section.leave();
                section.leave();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter, long{kThreads} * kRounds);
}

}  // namespace
}  // namespace krs::platform
