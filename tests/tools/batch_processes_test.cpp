// Batches in processes of their own, ended from outside or waited for:
// what only POSIX's fork gives a test this directly.

#include "batch.h"
#include "batch_fixture.h"
#include "progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace krs::tool {
namespace {

namespace fs = std::filesystem;

TEST_F(ToolBatch, AnInterruptedBatchLeavesOnlyCompleteOutputs)
{
    std::vector<BatchItem> items{{make("in/a.wav", "done"), path("out/a.wav")},
                                 {make("in/b.wav", "stuck"), path("out/b.wav")}};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The second job writes half its output and then hangs until killed.
        auto job = [](const BatchItem& item, const std::string& temporary,
                      const std::function<void(double)>&) -> std::optional<std::string> {
            std::ofstream(temporary) << "half";
            if (item.input.ends_with("b.wav"))
                for (;;)
                    pause();
            return std::nullopt;
        };
        Progress progress(stderr, false, 2, "files");
        runBatch(items, 1, false, progress, job);
        _exit(0);
    }
    // Wait for the hanging job's temporary, then interrupt the batch.
    bool writing = false;
    for (int i = 0; i < 5000 && !writing; ++i) {
        for (const auto& entry : fs::directory_iterator(m_root / "out"))
            writing |= entry.path().filename().string().starts_with(".krs-partial-");
        if (!writing)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(writing);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(m_root / "out"))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>{"a.wav"});
}

TEST_F(ToolBatch, StalePartialsGoOnlyWhenTheyAreThisHostsAndTheirProcessIsGone)
{
    // A process that has surely ended: one of ours, waited for.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    const std::string host = safeHostName(name);
    struct Case {
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {".krs-partial-" + host + "-" + std::to_string(child) + "-0.wav", true},
        {".krs-partial-" + host + "-" + std::to_string(child) + "-7.flac", true},
        {".krs-partial-" + host + "-" + std::to_string(getpid()) + "-0.wav", false},  // alive: this one
        {".krs-partial-" + host + "x-" + std::to_string(child) + "-0.wav", false},   // another host
        {".krs-partial-" + host + "-12a-0.wav", false},
        {".krs-partial-" + host + "--0.wav", false},
        {"x.wav", false},
    };
    for (const Case& c : cases)
        make("out/" + c.name);
    EXPECT_EQ(removeStalePartials(path("out")), 2u);
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(path("out/" + c.name)), !c.removed) << c.name;
}

}  // namespace
}  // namespace krs::tool
