// The krs tool's own pieces: command-line values, the progress bar, batch
// planning and the worker pool, and the demo's signal and measurements.

#include "batch.h"
#include "cli.h"
#include "demo_signal.h"
#include "errors.h"
#include "plugins.h"
#include "progress.h"
#include "wave_io.h"

#include <krs/result.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace krs::tool {
namespace {

namespace fs = std::filesystem;

TEST(ToolCli, NumbersOutsideTheirRangeOrMalformedAreUsageErrors)
{
    EXPECT_EQ(parseInteger("--rate", "48000", 1000, 384000), 48000);
    EXPECT_DOUBLE_EQ(parseReal("--master", "-3.5", -60, 20), -3.5);
    for (const char* bad : {"", "48k", "999", "1e9", " 48000"})
        EXPECT_THROW(parseInteger("--rate", bad, 1000, 384000), UsageError) << bad;
    EXPECT_THROW(parseReal("--master", "nan", -60, 20), UsageError);
    EXPECT_THROW(parseReal("--master", "21", -60, 20), UsageError);

    const auto gains = parseRealList("--eq", "1,2,3,4,5,6,7,8,9,-10", 10, -30, 30);
    ASSERT_EQ(gains.size(), 10u);
    EXPECT_DOUBLE_EQ(gains.front(), 1);
    EXPECT_DOUBLE_EQ(gains.back(), -10);
    EXPECT_THROW(parseRealList("--eq", "1,2,3", 10, -30, 30), UsageError);
    EXPECT_THROW(parseRealList("--eq", "1,,3,4,5,6,7,8,9,10", 10, -30, 30), UsageError);
}

TEST(ToolCli, ShardIsOneBasedAndWithinItsCount)
{
    const Shard shard = parseShard("3/4");
    EXPECT_EQ(shard.index, 3u);
    EXPECT_EQ(shard.count, 4u);
    for (const char* bad : {"0/4", "5/4", "4", "1/0", "a/b", "1/4/2"})
        EXPECT_THROW(parseShard(bad), UsageError) << bad;
}

TEST(ToolCli, RatesTakeHertzOrKilohertz)
{
    struct Case {
        const char* text;
        uint32_t hz;  // 0: refused
    };
    for (const Case& c : {Case{"44100", 44100}, Case{"44.1k", 44100}, Case{"48k", 48000}, Case{"22.05k", 22050},
                          Case{"11.025K", 11025}, Case{"1000", 1000}, Case{"384k", 384000}, Case{"12", 0},
                          Case{"44.1", 0}, Case{"44.1001k", 0}, Case{"385k", 0}, Case{"k", 0}, Case{"48kk", 0},
                          Case{"", 0}, Case{"-48k", 0}}) {
        SCOPED_TRACE(c.text);
        if (c.hz) {
            EXPECT_EQ(parseRate("--rate", c.text), c.hz);
            continue;
        }
        try {
            parseRate("--rate", c.text);
            ADD_FAILURE() << "taken";
        } catch (const UsageError& e) {
            // The refusal names the option and its rule.
            EXPECT_EQ(std::string(e.what()).rfind("--rate takes a sample rate", 0), 0u) << e.what();
        }
    }
}

TEST(ToolPlugins, FoldersAddToTheDefaultOnceEach)
{
    CommonOptions options;
    options.pluginFolders = {"/tmp/b", "/tmp/a/../b", "/tmp/c"};
    std::vector<std::string> problems;
    const auto folders = pluginFolders(options, "/tmp/e1::/tmp/c:", problems);
    // The default folder (when there is one beside the program) comes first.
    const auto fallback = defaultPluginFolder();
    std::vector<std::string> expected;
    if (fallback)
        expected.push_back(*fallback);
    for (const char* f : {"/tmp/e1", "/tmp/c", "/tmp/b"})
        expected.emplace_back(f);
    EXPECT_EQ(folders, expected);

    options.noDefaultPlugins = true;
    options.pluginFolders.clear();
    problems.clear();
    EXPECT_TRUE(pluginFolders(options, nullptr, problems).empty());
    EXPECT_TRUE(problems.empty());  // nothing was asked for, so nothing is missing
}

TEST(ToolErrors, ResultCodesComeInWordsWithTheCode)
{
    EXPECT_EQ(describeResult(kNoClassForExtension), "no reader takes this kind of file (0x83EA000D)");
    EXPECT_EQ(describeResult(win32Error(2)), "no such file (0x80070002)");
    EXPECT_EQ(describeResult(mmioError(265)).substr(0, 25), "the file lacks a part it ");
    EXPECT_NE(describeResult(static_cast<int32_t>(0x83EA7777)).find("0x83EA7777"), std::string::npos);
    // The audio output's device errors carry an error number.
    EXPECT_EQ(describeResult(static_cast<int32_t>(0x80040002)),
              "the audio device failed: No such file or directory (0x80040002)");
}

// Captures what a bar writes, with a clock the test moves.
struct BarFixture {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    double now = 0;
    Progress::Clock clock = [this] { return now; };

    std::string written()
    {
        std::fflush(out);
        return std::string(text, size);
    }
    ~BarFixture()
    {
        std::fclose(out);
        std::free(text);
    }
};

TEST(ToolProgress, StaysHiddenForTheFirstSecondThenDrawsAndCompletes)
{
    BarFixture f;
    {
        Progress bar(f.out, true, 10, "files", f.clock);
        f.now = 0.5;
        bar.advance(5);
        EXPECT_EQ(f.written(), "");  // quick work prints nothing
        f.now = 1.2;
        bar.advance(1);
        EXPECT_NE(f.written().find(" 60%  6/10 files"), std::string::npos) << f.written();
        bar.note("krs: x.wav: no such file");
        EXPECT_NE(f.written().find("krs: x.wav: no such file\n"), std::string::npos);
    }
    const std::string all = f.written();
    EXPECT_NE(all.find("100%"), std::string::npos);
    EXPECT_EQ(all.back(), '\n');
}

TEST(ToolProgress, QuickOrHiddenWorkLeavesOnlyNotes)
{
    BarFixture f;
    {
        Progress quick(f.out, true, 4, "files", f.clock);
        quick.advance(4);  // done before a second passed
    }
    {
        Progress hidden(f.out, false, 4, "files", f.clock);
        f.now = 5;
        hidden.advance(4);
        hidden.note("krs: y.wav: failed");
    }
    EXPECT_EQ(f.written(), "krs: y.wav: failed\n");
}

class ToolBatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = fs::temp_directory_path() /
                 ("krs_batch_" + std::to_string(getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root / "in");
        fs::create_directories(m_root / "out");
    }
    void TearDown() override { fs::remove_all(m_root); }

    std::string make(const std::string& name, const std::string& content = "x")
    {
        const fs::path path = m_root / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << content;
        return path.string();
    }
    std::string path(const std::string& name) const { return (m_root / name).string(); }

    fs::path m_root;
};

TEST_F(ToolBatch, FolderGivesItsWaveFilesInNameOrderAndListsAddTheirLines)
{
    make("in/b.wav");
    make("in/a.WAV");
    make("in/notes.txt");
    make("in/.hidden.wav");
    make("in/sub/c.wav");  // folders are not descended into
    const std::string extra = make("other/d.wav");
    const std::string list = make("list.txt", extra + "\r\n\n");

    BatchRequest request;
    request.inputs = {path("in")};
    request.filesFrom = list;
    request.outDir = path("out");
    const auto items = planBatch(request);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(fs::path(items[0].input).filename(), "a.WAV");
    EXPECT_EQ(fs::path(items[1].input).filename(), "b.wav");
    EXPECT_EQ(items[2].input, extra);
    EXPECT_EQ(items[2].output, path("out/d.wav"));
}

TEST_F(ToolBatch, ShardsSplitTheListWithoutOverlapOrGap)
{
    BatchRequest request;
    for (int i = 0; i < 10; ++i)
        request.inputs.push_back(make("in/f" + std::to_string(i) + ".wav"));
    request.outDir = path("out");
    std::multiset<std::string> seen;
    for (uint32_t k = 1; k <= 3; ++k) {
        request.shard = {k, 3};
        for (const BatchItem& item : planBatch(request))
            seen.insert(item.input);
    }
    EXPECT_EQ(seen, std::multiset<std::string>(request.inputs.begin(), request.inputs.end()));
    request.shard = {1, 3};
    EXPECT_EQ(planBatch(request).size(), 4u);  // items 0, 3, 6, 9
}

TEST_F(ToolBatch, CommandLineFaultsAreUsageErrors)
{
    BatchRequest clash;
    clash.inputs = {make("one/a.wav"), make("two/a.wav")};
    clash.outDir = path("out");
    EXPECT_THROW(planBatch(clash), UsageError);

    BatchRequest self;
    self.inputs = {make("in/a.wav")};
    self.outDir = path("in");
    EXPECT_THROW(planBatch(self), UsageError);

    BatchRequest noList;
    noList.filesFrom = path("missing.txt");
    noList.outDir = path("out");
    EXPECT_THROW(planBatch(noList), UsageError);

    fs::create_directories(m_root / "empty");
    BatchRequest empty;
    empty.inputs = {path("empty")};
    empty.outDir = path("out");
    EXPECT_THROW(planBatch(empty), UsageError);
}

// Each shard must refuse what the whole batch refuses: a clash or a
// self-replacement split between shards would otherwise pass in each of
// them, and one shard's output would overwrite another's.
TEST_F(ToolBatch, EveryShardChecksTheWholeList)
{
    BatchRequest clash;
    clash.inputs = {make("a/x.wav"), make("b/x.wav")};
    clash.outDir = path("out");
    BatchRequest self;
    self.inputs = {make("other/b.wav"), make("in/a.wav")};
    self.outDir = path("in");
    for (BatchRequest* request : {&clash, &self}) {
        for (uint32_t k = 1; k <= 2; ++k) {
            request->shard = {k, 2};
            EXPECT_THROW(planBatch(*request), UsageError) << request->inputs[1] << " shard " << k;
        }
    }
}

TEST_F(ToolBatch, TemporaryNamesKeepFolderAndExtensionAndDiffer)
{
    const std::string a = temporaryNameFor(path("out/song.wav"));
    const std::string b = temporaryNameFor(path("out/song.wav"));
    EXPECT_NE(a, b);
    EXPECT_EQ(fs::path(a).parent_path(), fs::path(path("out")));
    EXPECT_EQ(fs::path(a).extension(), ".wav");
    EXPECT_EQ(fs::path(a).filename().string()[0], '.');
}

// A temporary name must fit wherever its output's name fits, and say whose
// it is (host and process) for a later clean-up of stale ones.
TEST_F(ToolBatch, TemporaryNamesAreShortAndNameTheirHostAndProcess)
{
    const std::string longStem(240, 'n');
    const std::string temporary = temporaryNameFor(path("out/" + longStem + ".wav"));
    const std::string name = fs::path(temporary).filename().string();
    EXPECT_EQ(name.find(longStem.substr(0, 8)), std::string::npos) << name;
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::string prefix = ".krs-partial-" + safeHostName(host) + "-" + std::to_string(getpid()) + "-";
    EXPECT_EQ(name.substr(0, prefix.size()), prefix);
    EXPECT_EQ(fs::path(name).extension(), ".wav");
    std::ofstream(temporary) << "x";
    EXPECT_TRUE(fs::exists(temporary));
}

TEST(ToolBatchHost, HostNamesBecomeShortSafeFileNameParts)
{
    EXPECT_EQ(safeHostName("node7"), "node7");
    EXPECT_EQ(safeHostName("node-7.example.org"), "node_7_example_org");
    EXPECT_EQ(safeHostName("a/b\\c d\n"), "a_b_c_d_");
    EXPECT_EQ(safeHostName(""), "unknown");
    EXPECT_EQ(safeHostName(std::string(200, 'h')), std::string(32, 'h'));
}

// A job that writes the input's content to the temporary file, and fails
// (after writing half) for inputs whose content is "bad".
std::optional<std::string> copyJob(const BatchItem& item, const std::string& temporary,
                                   const std::function<void(double)>& advance)
{
    std::ifstream in(item.input);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(temporary) << content.substr(0, content.size() / 2);
    advance(0.5);
    if (content == "bad")
        return "it was bad";
    std::ofstream(temporary, std::ios::app) << content.substr(content.size() / 2);
    return std::nullopt;
}

TEST_F(ToolBatch, FailuresAreReportedAndSkippedAndLeaveNoFileBehind)
{
    BarFixture bar;
    std::vector<BatchItem> items;
    for (const char* name : {"a", "b", "c", "d", "e"})
        items.push_back({make(std::string("in/") + name + ".wav", std::string(name) == "c" ? "bad" : name),
                         path(std::string("out/") + name + ".wav")});
    Progress progress(bar.out, false, items.size(), "files", bar.clock);
    const BatchSummary summary = runBatch(items, 3, false, progress, copyJob);
    EXPECT_EQ(summary.done, 4u);
    EXPECT_EQ(summary.failed, 1u);
    EXPECT_EQ(bar.written(), "krs: " + items[2].input + ": it was bad\n");
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(m_root / "out"))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"a.wav", "b.wav", "d.wav", "e.wav"}));
    std::ifstream d(path("out/d.wav"));
    std::string content((std::istreambuf_iterator<char>(d)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "d");
}

TEST_F(ToolBatch, SkipExistingLeavesFinishedOutputsAlone)
{
    BarFixture bar;
    std::vector<BatchItem> items{{make("in/a.wav", "new"), path("out/a.wav")},
                                 {make("in/b.wav", "new"), path("out/b.wav")}};
    make("out/a.wav", "old");
    Progress progress(bar.out, false, 2, "files", bar.clock);
    const BatchSummary summary = runBatch(items, 2, true, progress, copyJob);
    EXPECT_EQ(summary.skipped, 1u);
    EXPECT_EQ(summary.done, 1u);
    std::ifstream a(path("out/a.wav"));
    std::string content((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "old");
}

TEST_F(ToolBatch, WorkersRunJobsAtOnce)
{
    BarFixture bar;
    std::vector<BatchItem> items;
    for (int i = 0; i < 4; ++i)
        items.push_back({make("in/" + std::to_string(i) + ".wav"), path("out/" + std::to_string(i) + ".wav")});
    std::atomic<int> running{0}, most{0};
    auto job = [&](const BatchItem&, const std::string& temporary, const std::function<void(double)>&)
        -> std::optional<std::string> {
        const int now = ++running;
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {}
        // Hold the job until every worker has one, or give up after a while.
        for (int i = 0; i < 2000 && most < 4; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::ofstream(temporary) << "x";
        --running;
        return std::nullopt;
    };
    Progress progress(bar.out, false, items.size(), "files", bar.clock);
    EXPECT_EQ(runBatch(items, 4, false, progress, job).done, 4u);
    EXPECT_EQ(most.load(), 4);
}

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

TEST(ToolDemo, SignalHasTheHumAndClicksItWasMadeWith)
{
    DemoRecipe recipe;
    const DemoSignal signal = makeDemoSignal(recipe);
    EXPECT_EQ(signal.audio.frames(), 6u * 44100u);
    EXPECT_EQ(signal.clickFrames.size(), recipe.clicks);
    EXPECT_EQ(countClicks(signal.audio), recipe.clicks);
    // 0.03, 0.015 and 0.01 in amplitude: about -31.9 dB of full scale.
    EXPECT_NEAR(humLevelDb(signal.audio, 50), -31.9, 0.5);
    // At 60 Hz there is only the music's leakage.
    EXPECT_LT(humLevelDb(signal.audio, 60), -60);
}

TEST(ToolDemo, CleanMusicMeasuresNoClicksAndNoHum)
{
    DemoRecipe recipe;
    recipe.clicks = 0;
    recipe.humAmplitude = 0;
    const DemoSignal signal = makeDemoSignal(recipe);
    EXPECT_EQ(countClicks(signal.audio), 0u);
    EXPECT_LT(humLevelDb(signal.audio, 50), -60);
}

TEST(ToolWave, SixteenBitFilesReadBackWithinOneStep)
{
    const std::string file = (fs::temp_directory_path() / ("krs_wave_" + std::to_string(getpid()) + ".wav")).string();
    DemoRecipe recipe;
    recipe.seconds = 0.1;
    const Audio written = makeDemoSignal(recipe).audio;
    ASSERT_FALSE(writeWave16(file, written));
    Audio read;
    ASSERT_FALSE(readWave(file, read));
    fs::remove(file);
    EXPECT_EQ(read.rate, 44100u);
    EXPECT_EQ(read.channels, 2);
    EXPECT_EQ(read.bits, 16);
    ASSERT_EQ(read.samples.size(), written.samples.size());
    for (size_t i = 0; i < read.samples.size(); ++i)
        ASSERT_NEAR(read.samples[i], written.samples[i], 1.5 / 32768) << i;
}

TEST(ToolWave, DamagedOrForeignFilesAreRefusedInWords)
{
    const std::string file = (fs::temp_directory_path() / ("krs_wave_bad_" + std::to_string(getpid()) + ".wav")).string();
    const std::string cases[] = {
        "plain text, not audio",
        std::string("RIFF\x10\0\0\0WAVEfmt \x10\0\0\0", 20),  // format cut short
        std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x55\0\x02\0\x44\xAC\0\0\0\0\0\0\x04\0\x10\0data\0\0\0\0", 44),
    };
    for (const std::string& content : cases) {
        std::ofstream(file, std::ios::binary) << content;
        Audio audio;
        EXPECT_TRUE(readWave(file, audio).has_value()) << content.size();
    }
    fs::remove(file);
}

}  // namespace
}  // namespace krs::tool
