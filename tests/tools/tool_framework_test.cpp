// The krs tool's own pieces: command-line values, the progress bar, batch
// planning and the worker pool, and the demo's signal and measurements.

#include "batch.h"
#include "batch_fixture.h"
#include "hum_analysis.h"
#include "stages.h"
#include "cli.h"
#include "demo_signal.h"
#include "errors.h"
#include "plugins.h"
#include "progress.h"
#include "system.h"
#include "tag_carry.h"
#include "tag_text.h"
#include "wave_io.h"

#include <krs/result.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numeric>
#include <sstream>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace krs::tool {
namespace {

namespace fs = std::filesystem;

TEST(ToolCli, NumbersOutsideTheirRangeOrMalformedAreUsageErrors)
{
    EXPECT_EQ(parseInteger("--rate", "48000", 1000, 384000), 48000);
    EXPECT_DOUBLE_EQ(parseReal("--master", "-3.5", -60, 20), -3.5);
    // Each text breaks a different rule: empty, trailing letter, one below the minimum, exponent
    // form, leading space.
    for (const char* bad : {"", "48k", "999", "1e9", " 48000"})
        EXPECT_THROW(parseInteger("--rate", bad, 1000, 384000), UsageError) << bad;
    // NaN compares false with both bounds, so a check for "below minimum or above maximum" alone
    // would let it through.
    EXPECT_THROW(parseReal("--master", "nan", -60, 20), UsageError);
    EXPECT_THROW(parseReal("--master", "21", -60, 20), UsageError);

    const auto gains = parseRealList("--eq", "1,2,3,4,5,6,7,8,9,-10", 10, -30, 30);
    ASSERT_EQ(gains.size(), 10u);
    EXPECT_DOUBLE_EQ(gains.front(), 1);
    EXPECT_DOUBLE_EQ(gains.back(), -10);
    // The list must hold exactly the ten values asked for, not up to ten.
    EXPECT_THROW(parseRealList("--eq", "1,2,3", 10, -30, 30), UsageError);
    // The gap still counts as an item, so this list has ten and only the check of each number can
    // reject it.
    EXPECT_THROW(parseRealList("--eq", "1,,3,4,5,6,7,8,9,10", 10, -30, 30), UsageError);
}

TEST(ToolCli, ShardIsOneBasedAndWithinItsCount)
{
    const Shard shard = parseShard("3/4");
    EXPECT_EQ(shard.index, 3u);
    EXPECT_EQ(shard.count, 4u);
    // In turn: index below 1, index above the count, no slash, a count of zero, letters, and a
    // third part.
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
    const std::string separator(1, sys::folderListSeparator());
    const std::string list = "/tmp/e1" + separator + separator + "/tmp/c" + separator;
    const auto folders = pluginFolders(options, list.c_str(), problems);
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
    EXPECT_EQ(describeResult(win32Error(112)), "the disk is full (0x80070070)");
    EXPECT_EQ(describeResult(win32Error(223)).rfind("the file has grown beyond", 0), 0u);
    EXPECT_EQ(describeResult(mmioError(265)).substr(0, 25), "the file lacks a part it ");
    EXPECT_NE(describeResult(static_cast<int32_t>(0x83EA7777)).find("0x83EA7777"), std::string::npos);
    // The sound file writer's own codes.
    for (const uint32_t code : {0x83EC0001u, 0x83EC0002u, 0x83EC0003u}) {
        const std::string text = describeResult(static_cast<int32_t>(code));
        EXPECT_EQ(text.rfind("the output ", 0), 0u) << text;
    }
    // The audio output's device errors carry an error number.
    EXPECT_EQ(describeResult(static_cast<int32_t>(0x80040002)),
              "the audio device failed: No such file or directory (0x80040002)");
}

// Captures what a bar writes (in a file: memory streams are POSIX's), with
// a clock the test moves.
struct BarFixture {
    std::FILE* out = std::tmpfile();
    double now = 0;
    Progress::Clock clock = [this] { return now; };

    std::string written()
    {
        std::fflush(out);
        std::string text;
        std::rewind(out);
        char piece[4096];
        for (size_t got; (got = std::fread(piece, 1, sizeof piece, out)) > 0;)
            text.append(piece, got);
        std::fseek(out, 0, SEEK_END);
        return text;
    }
    ~BarFixture() { std::fclose(out); }
};

TEST(ToolProgress, StaysHiddenForTheFirstSecondThenDrawsAndCompletes)
{
    BarFixture f;
    {
        // The inner scope matters: only 6 of 10 files are ever reported, so the "100%" and final
        // newline checked below come from the bar's destructor.
        Progress bar(f.out, true, 10, "files", f.clock);
        f.now = 0.5;
        bar.advance(5);
        EXPECT_EQ(f.written(), "");  // quick work prints nothing
        // Past the first second, the next advance draws: 5 + 1 of 10 files is 60%.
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
        // The clock stays at 0 for this bar's whole life, so its destructor must not draw a
        // finished bar either.
        Progress quick(f.out, true, 4, "files", f.clock);
        quick.advance(4);  // done before a second passed
    }
    {
        Progress hidden(f.out, false, 4, "files", f.clock);
        // Five seconds would be enough to show a bar, so it is the false argument alone that keeps
        // this one hidden. Notes are still written, and the exact comparison below rules out other
        // output from both bars.
        f.now = 5;
        hidden.advance(4);
        hidden.note("krs: y.wav: failed");
    }
    EXPECT_EQ(f.written(), "krs: y.wav: failed\n");
}

// Every drawing of the bar fits the terminal, also after it shrinks: the
// text between one return to the line's start and the next, escapes left
// out, is at most the width less one.
TEST(ToolProgress, FitsTheTerminalAndRedrawsWhenItIsResized)
{
    BarFixture f;
    unsigned columns = 40, resizes = 0;
    auto widest = [](const std::string& all) {
        size_t longest = 0;
        size_t at = 0;
        while (at < all.size()) {
            size_t end = all.find_first_of("\r\n", at);
            if (end == std::string::npos)
                end = all.size();
            std::string piece = all.substr(at, end - at);
            if (piece.rfind("\x1b[K", 0) == 0)
                piece.erase(0, 3);
            longest = std::max(longest, piece.size());
            at = end + 1;
        }
        return longest;
    };
    {
        Progress bar(f.out, true, 1000, "files", f.clock, [&] { return columns; }, [&] { return resizes; });
        f.now = 2;
        bar.advance(10);
        EXPECT_LE(widest(f.written()), 39u) << f.written();
        EXPECT_NE(f.written().find("10/1000 files"), std::string::npos) << f.written();
        const size_t before = f.written().size();
        columns = 24;
        ++resizes;
        f.now = 2.01;  // sooner than the next redraw would come
        bar.advance(1);
        EXPECT_GT(f.written().size(), before) << "no redraw on resize";
        EXPECT_LE(widest(f.written().substr(before)), 23u) << f.written();
    }
    EXPECT_LE(widest(f.written()), 39u);
}

TEST_F(ToolBatch, FolderGivesItsWaveFilesInNameOrderAndListsAddTheirLines)
{
    make("in/b.wav");
    // The extension is matched without regard to case, and this file, though made second, must
    // come first.
    make("in/a.WAV");
    make("in/notes.txt");
    make("in/.hidden.wav");
    make("in/sub/c.wav");  // folders are not descended into
    const std::string extra = make("other/d.wav");
    // The carriage return must not end up in the path, and the blank line must not become an item.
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
    // The output keeps only the file name, not the "other" folder it came from.
    EXPECT_EQ(items[2].output, path("out/d.wav"));
}

TEST_F(ToolBatch, ShardsSplitTheListWithoutOverlapOrGap)
{
    BatchRequest request;
    for (int i = 0; i < 10; ++i)
        request.inputs.push_back(make("in/f" + std::to_string(i) + ".wav"));
    request.outDir = path("out");
    // A multiset keeps duplicates, so an item handed to two shards fails the comparison just as a
    // lost one does.
    std::multiset<std::string> seen;
    for (uint32_t k = 1; k <= 3; ++k) {
        request.shard = {k, 3};
        for (const BatchItem& item : planBatch(request))
            seen.insert(item.input);
    }
    EXPECT_EQ(seen, std::multiset<std::string>(request.inputs.begin(), request.inputs.end()));
    request.shard = {1, 3};
    // Shard k takes every third item from position k - 1, so ten items split into 4, 3 and 3.
    EXPECT_EQ(planBatch(request).size(), 4u);  // items 0, 3, 6, 9
}

TEST_F(ToolBatch, CommandLineFaultsAreUsageErrors)
{
    BatchRequest clash;
    // Different folders but the same name: both would be written to out/a.wav.
    clash.inputs = {make("one/a.wav"), make("two/a.wav")};
    clash.outDir = path("out");
    EXPECT_THROW(planBatch(clash), UsageError);

    BatchRequest self;
    self.inputs = {make("in/a.wav")};
    // With the input's own folder as the target, the output path would be the input itself.
    self.outDir = path("in");
    EXPECT_THROW(planBatch(self), UsageError);

    BatchRequest noList;
    noList.filesFrom = path("missing.txt");
    noList.outDir = path("out");
    EXPECT_THROW(planBatch(noList), UsageError);

    // An existing folder without wave files leaves nothing to do, which counts as a fault, not as
    // an empty success.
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
    // Both calls name the same output, so the difference has to come from the naming itself and
    // not from the path.
    const std::string a = temporaryNameFor(path("out/song.wav"));
    const std::string b = temporaryNameFor(path("out/song.wav"));
    EXPECT_NE(a, b);
    EXPECT_EQ(fs::path(a).parent_path(), fs::path(path("out")));
    EXPECT_EQ(fs::path(a).extension(), ".wav");
    // The leading dot also makes it a hidden file, a kind that planning a folder passes over.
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
    const std::string prefix =
        ".krs-partial-" + safeHostName(sys::hostName()) + "-" + std::to_string(sys::processId()) + "-";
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
    // For "bad" this writes 3 / 2 = 1 character, so the failure below leaves a partial file for
    // runBatch to remove. One-letter contents write nothing here and everything in the append.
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
    // Only "c" gets the failing content; the others hold their own name, so a mixed-up output
    // would show.
    for (const char* name : {"a", "b", "c", "d", "e"})
        items.push_back({make(std::string("in/") + name + ".wav", std::string(name) == "c" ? "bad" : name),
                         path(std::string("out/") + name + ".wav")});
    Progress progress(bar.out, false, items.size(), "files", bar.clock);
    // Three workers share five items, so a failure must not stop the jobs still waiting. With a
    // single failure, the exact text expected below does not depend on which worker ends first.
    const BatchSummary summary = runBatch(items, 3, false, progress, copyJob);
    EXPECT_EQ(summary.done, 4u);
    EXPECT_EQ(summary.failed, 1u);
    EXPECT_EQ(bar.written(), "krs: " + items[2].input + ": it was bad\n");
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(m_root / "out"))
        left.insert(entry.path().filename().string());
    // Checks the whole folder, so a forgotten temporary fails the test as much as a missing
    // output.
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
    // This output exists before the batch runs; its different content reveals whether the job
    // replaced it.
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
        // Raises the maximum without a lock. When the exchange fails, seen is reloaded: with now
        // at 3, finding 2 means another try, finding 4 ends the loop.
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
    // Reached only if four jobs were inside at the same moment; fewer workers would run out the
    // wait of about two seconds and leave a lower number.
    EXPECT_EQ(most.load(), 4);
}

// An interrupt (here raised by the second job, half-way through its
// output) removes every temporary of the batch before the process ends.
TEST_F(ToolBatch, AnInterruptRemovesTheTemporariesOfTheBatch)
{
    std::vector<BatchItem> items{{make("in/a.wav", "done"), path("out/a.wav")},
                                 {make("in/b.wav", "stuck"), path("out/b.wav")}};
    // The child of a death test on Windows runs the test again from its
    // start, in a new process: it must take this folder.
    shareRootWithChildren();
    for (const int signal : {SIGINT, SIGTERM}) {
        EXPECT_EXIT(
            {
                auto job = [signal](const BatchItem& item, const std::string& temporary,
                                    const std::function<void(double)>&) -> std::optional<std::string> {
                    std::ofstream(pathOf(temporary)) << "half";
                    if (item.input.ends_with("b.wav"))
                        std::raise(signal);
                    return std::nullopt;
                };
                Progress progress(stderr, false, 2, "files");
                runBatch(items, 1, false, progress, job);
                std::exit(0);  // not interrupted: the test fails
            },
            [](int status) { return status != 0; }, "")
            << signal;
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(m_root / "out"))
            left.insert(utf8Of(entry.path().filename()));
        EXPECT_EQ(left, std::set<std::string>{"a.wav"}) << signal;
        fs::remove(m_root / "out/a.wav");
    }
}

TEST_F(ToolBatch, ListsFromStandardInputSkipCommentsAndFoldersRecurseWhenAsked)
{
    make("in/a.wav");
    make("in/sub/b.wav");
    make("in/sub/deeper/c.wav");
    make("in/.hidden/d.wav");
    make("other.wav");
    std::istringstream list("# the first batch\n\n" + path("other.wav") + "\n#" + path("in/a.wav") + "\n");
    BatchRequest request;
    request.filesFrom = "-";
    request.standardInput = &list;
    request.inputs = {path("in")};
    request.outDir = path("out");
    auto outputs = [](const std::vector<BatchItem>& items) {
        std::vector<std::string> names;
        for (const BatchItem& item : items)
            names.push_back(item.output);
        return names;
    };
    EXPECT_EQ(outputs(planBatch(request)),
              (std::vector<std::string>{path("out/a.wav"), path("out/other.wav")}));

    list.clear();
    list.str(path("other.wav") + "\n");
    request.recursive = true;
    EXPECT_EQ(outputs(planBatch(request)),
              (std::vector<std::string>{path("out/a.wav"), path("out/sub/b.wav"), path("out/sub/deeper/c.wav"),
                                        path("out/other.wav")}));
}

// ---- the chain's own stages -------------------------------------------------

// The error of narrowing float to 16 bits, in steps, for a slow sine whose
// values fall anywhere between the steps.
std::vector<double> narrowingError(bool dither, size_t count, std::vector<float>* input = nullptr)
{
    SampleFormat out;
    out.container = out.valid = 16;
    out.channels = 1;
    Narrower narrower(out, dither);
    std::vector<float> x(count);
    for (size_t i = 0; i < count; ++i)
        x[i] = static_cast<float>(0.6 * std::sin(0.001 * static_cast<double>(i)) + 1e-3 * std::sin(0.37 * i));
    std::vector<int16_t> y(count);
    narrower.run(x.data(), count, reinterpret_cast<uint8_t*>(y.data()));
    std::vector<double> error(count);
    for (size_t i = 0; i < count; ++i)
        error[i] = y[i] - static_cast<double>(x[i]) * 32768.0;
    if (input)
        *input = x;
    return error;
}

TEST(ToolStages, NarrowingErrsWithZeroMeanWhateverTheSign)
{
    for (const bool dither : {false, true}) {
        SCOPED_TRACE(dither ? "dither" : "rounding");
        std::vector<float> x;
        const auto error = narrowingError(dither, 1 << 17, &x);
        double sum[2] = {}, count[2] = {}, power = 0, largest = 0;
        for (size_t i = 0; i < error.size(); ++i) {
            const int side = x[i] < 0;
            sum[side] += error[i];
            ++count[side];
            power += error[i] * error[i];
            largest = std::max(largest, std::fabs(error[i]));
        }
        // Truncation toward zero would give -0.5 and +0.5 here.
        EXPECT_NEAR(sum[0] / count[0], 0.0, 0.01);
        EXPECT_NEAR(sum[1] / count[1], 0.0, 0.01);
        // Rounding alone: a uniform error of a step (1/12); with the
        // triangular dither of one step peak on top, 1/12 + 1/6.
        EXPECT_NEAR(power / static_cast<double>(error.size()), dither ? 0.25 : 1.0 / 12, 0.01);
        EXPECT_LE(largest, dither ? 1.5 : 0.5);
    }
}

// Dither is for rounding error: a sample already on a step of the output
// (digital silence, audio that no stage changed) comes out exactly.
TEST(ToolStages, DitherLeavesSamplesOnTheStepsAsTheyAre)
{
    for (const unsigned container : {16u, 24u}) {
        SCOPED_TRACE(container);
        SampleFormat out;
        out.container = out.valid = static_cast<uint16_t>(container);
        out.channels = 1;
        Narrower narrower(out, true);
        std::vector<float> x(65536);
        for (int v = -32768; v < 32768; ++v)
            x[v + 32768] = static_cast<float>(v) / 32768.0f;
        std::vector<uint8_t> y(x.size() * container / 8);
        narrower.run(x.data(), x.size(), y.data());
        for (int v = -32768; v < 32768; ++v) {
            const uint8_t* p = &y[(v + 32768) * container / 8];
            const int32_t stored = container == 16 ? static_cast<int16_t>(p[0] | p[1] << 8)
                                                   : ((p[0] | p[1] << 8 | p[2] << 16) ^ 0x800000) - 0x800000;
            ASSERT_EQ(stored, container == 16 ? v : v * 256) << "value " << v;
        }
    }
}

TEST(ToolStages, DitheredErrorHasAFlatSpectrum)
{
    // Periodograms of 1024 points averaged over 16 blocks, summed in 16
    // bands of 32 bins: each band's spread is a few hundredths of a dB.
    constexpr size_t kSize = 1024, kBlocks = 16, kBands = 16;
    const auto error = narrowingError(true, kSize * kBlocks);
    std::vector<double> cosine(kSize), sine(kSize);
    for (size_t m = 0; m < kSize; ++m) {
        cosine[m] = std::cos(2 * M_PI * static_cast<double>(m) / kSize);
        sine[m] = -std::sin(2 * M_PI * static_cast<double>(m) / kSize);
    }
    std::vector<double> band(kBands, 0.0);
    for (size_t b = 0; b < kBlocks; ++b) {
        for (size_t k = 1; k < kSize / 2; ++k) {
            double re = 0, im = 0;
            for (size_t n = 0; n < kSize; ++n) {
                re += error[b * kSize + n] * cosine[k * n % kSize];
                im += error[b * kSize + n] * sine[k * n % kSize];
            }
            band[k * kBands / (kSize / 2)] += re * re + im * im;
        }
    }
    const double mean = std::accumulate(band.begin(), band.end(), 0.0) / kBands;
    for (size_t i = 0; i < kBands; ++i)
        EXPECT_NEAR(10 * std::log10(band[i] / mean), 0.0, 0.5) << "band " << i;
}

TEST(ToolStages, NarrowingCountsClipsAndKeepsFormatsExact)
{
    struct Case {
        uint16_t container, valid;
        float in;
        int32_t stored;  // as the container holds it
        bool clipped;
    };
    const Case cases[] = {
        {16, 16, 0.5f, 16384, false},   {16, 16, -1.0f, -32768, false}, {16, 16, 1.5f, 32767, true},
        {16, 16, -1.2f, -32768, true},  {8, 8, 0.0f, 128, false},       {8, 8, -1.0f, 0, false},
        {24, 24, 0.25f, 2097152, false}, {24, 20, 1.0f / 524288, 16, false},
        {24, 20, 3.4f / 524288, 48, false},  // rounded to the nearest of the 20 valid bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.container) + "/" + std::to_string(c.valid) + " " + std::to_string(c.in));
        SampleFormat out;
        out.container = c.container;
        out.valid = c.valid;
        out.channels = 1;
        Narrower narrower(out, false);
        uint8_t bytes[4] = {};
        narrower.run(&c.in, 1, bytes);
        int32_t stored = 0;
        if (c.container == 8)
            stored = bytes[0];
        else if (c.container == 16)
            stored = static_cast<int16_t>(bytes[0] | bytes[1] << 8);
        else
            stored = ((bytes[0] | bytes[1] << 8 | bytes[2] << 16) ^ 0x800000) - 0x800000;
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(narrower.clipped(), c.clipped ? 1u : 0u);
    }
}

TEST(ToolStages, IntegersBecomeFloatExactly)
{
    SampleFormat in;
    in.channels = 1;
    float out[3];
    in.container = in.valid = 8;
    const uint8_t u8[] = {0x00, 0x80, 0xFF};
    samplesToFloat(in, u8, 3, out);
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], 127.0f / 128);
    in.container = 24;
    in.valid = 20;  // the low four bits are not audio
    const uint8_t s24[] = {0x10, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x1F, 0x00, 0x00};
    samplesToFloat(in, s24, 3, out);
    EXPECT_EQ(out[0], -1.0f + 1.0f / 524288);
    EXPECT_EQ(out[1], 524287.0f / 524288);
    EXPECT_EQ(out[2], 1.0f / 524288);
}

TEST(ToolStages, DownmixKeepsFullScaleAndDropsTheLfe)
{
    SampleFormat six;
    six.channels = 6;  // L R C LFE Ls Rs
    const Downmix stereo(six, 2), mono(six, 1);
    const float scale = 1.0f / (1.0f + 2 * 0.70710678f);
    EXPECT_NEAR(stereo.coefficient(0, 0), scale, 1e-6);           // L to left
    EXPECT_EQ(stereo.coefficient(0, 1), 0.0f);                    // R not to left
    EXPECT_NEAR(stereo.coefficient(0, 2), 0.70710678f * scale, 1e-6);  // C to both
    EXPECT_NEAR(stereo.coefficient(1, 2), 0.70710678f * scale, 1e-6);
    EXPECT_EQ(stereo.coefficient(0, 3), 0.0f);                    // LFE dropped
    EXPECT_EQ(stereo.coefficient(1, 3), 0.0f);
    EXPECT_NEAR(stereo.coefficient(0, 4), 0.70710678f * scale, 1e-6);  // Ls to left
    EXPECT_EQ(stereo.coefficient(1, 4), 0.0f);
    // Full scale on every channel at once stays within full scale.
    const float loud[6] = {1, 1, 1, 1, 1, 1};
    float out[2];
    stereo.run(loud, 1, out);
    EXPECT_LE(out[0], 1.0f + 1e-6f);
    mono.run(loud, 1, out);
    EXPECT_LE(out[0], 1.0f + 1e-6f);
    EXPECT_NEAR(out[0], 1.0f, 1e-5);
}

TEST(ToolHum, FoundOnlyWhereItsThreeHarmonicsStandOut)
{
    constexpr uint32_t kRate = 44100;
    auto signal = [](std::initializer_list<std::pair<double, double>> tones, double noise, double silentLead) {
        std::vector<float> x(static_cast<size_t>(4.2 * kRate));
        uint32_t state = 1;
        for (size_t i = 0; i < x.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            state = state * 1664525u + 1013904223u;
            double v = noise * ((state >> 8) / 16777216.0 - 0.5);
            for (const auto& [hz, amplitude] : tones)
                v += amplitude * std::sin(2 * M_PI * hz * t);
            x[i] = t < silentLead ? 0.0f : static_cast<float>(v);
        }
        return x;
    };
    struct Case {
        const char* name;
        std::vector<float> audio;
        std::optional<double> hz;
    };
    const Case cases[] = {
        {"Hum50", signal({{50, 0.01}, {100, 0.005}, {150, 0.003}, {440, 0.3}}, 0.01, 0), 50.0},
        {"Hum60", signal({{60, 0.01}, {120, 0.005}, {180, 0.003}, {440, 0.3}}, 0.01, 0), 60.0},
        {"GenuineLowTone", signal({{100, 0.3}, {440, 0.3}}, 0.01, 0), std::nullopt},
        {"NoiseOnly", signal({}, 0.05, 0), std::nullopt},
        {"Silence", signal({}, 0, 0), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HumWindow window(kRate, 1);
        window.add(c.audio.data(), c.audio.size());
        EXPECT_EQ(analyseHum(window.mono(), kRate).hz, c.hz);
    }
    // The window starts at the first sound: a silent lead-in does not count.
    const auto late = signal({{50, 0.01}, {100, 0.005}, {150, 0.003}}, 0.001, 0.2);
    HumWindow window(kRate, 1);
    window.add(late.data(), late.size());
    ASSERT_TRUE(window.start());
    EXPECT_NEAR(static_cast<double>(*window.start()), 0.2 * kRate, 2);
    EXPECT_EQ(analyseHum(window.mono(), kRate).hz, 50.0);
}

TEST(ToolDemo, SignalHasTheHumAndClicksItWasMadeWith)
{
    DemoRecipe recipe;
    const DemoSignal signal = makeDemoSignal(recipe);
    EXPECT_EQ(signal.audio.frames(), 6u * 44100u);
    EXPECT_EQ(signal.clickFrames.size(), recipe.clicks);
    // The first count comes from the generator's own list, this one from measuring the samples, so
    // the two sides check each other.
    EXPECT_EQ(countClicks(signal.audio), recipe.clicks);
    // 0.03, 0.015 and 0.01 in amplitude: about -31.9 dB of full scale.
    EXPECT_NEAR(humLevelDb(signal.audio, 50), -31.9, 0.5);
    // At 60 Hz there is only the music's leakage.
    EXPECT_LT(humLevelDb(signal.audio, 60), -60);
}

TEST(ToolDemo, CleanMusicMeasuresNoClicksAndNoHum)
{
    DemoRecipe recipe;
    // With clicks and hum off, what remains is the music alone; this shows that the measurements
    // do not mistake it for either fault.
    recipe.clicks = 0;
    recipe.humAmplitude = 0;
    const DemoSignal signal = makeDemoSignal(recipe);
    EXPECT_EQ(countClicks(signal.audio), 0u);
    EXPECT_LT(humLevelDb(signal.audio, 50), -60);
}

TEST(ToolWave, SixteenBitFilesReadBackWithinOneStep)
{
    const std::string file = (fs::temp_directory_path() / ("krs_wave_" + std::to_string(sys::processId()) + ".wav")).string();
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
    const std::string file = (fs::temp_directory_path() / ("krs_wave_bad_" + std::to_string(sys::processId()) + ".wav")).string();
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


// The INFO entry with this identifier, or nothing.
std::optional<std::string> entry(const std::vector<InfoItem>& items, const char (&id)[5])
{
    const uint32_t chunk = uint32_t{uint8_t(id[0])} | uint32_t{uint8_t(id[1])} << 8 | uint32_t{uint8_t(id[2])} << 16 |
                           uint32_t{uint8_t(id[3])} << 24;
    for (const InfoItem& item : items)
        if (item.id == chunk)
            return item.bytes;
    return std::nullopt;
}

TEST(ToolTagCarry, FieldsBecomeInfoTextInTheChosenEncodingOrAreLeftOutByName)
{
    TagFields fields;
    fields.title = u"Bj\u00F6rk";
    fields.artist = u"\u65E5\u672C\u8A9E";
    fields.genre = u"Rock";
    fields.year = 1999;
    fields.track = 3;

    std::vector<std::string> notes;
    const auto utf8 = infoItemsOf(fields, kCodePageUtf8, notes);
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(entry(utf8, "INAM"), std::string("Bj\xC3\xB6rk", 6) + '\0');
    EXPECT_EQ(entry(utf8, "IART"), std::string("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E") + '\0');
    EXPECT_EQ(entry(utf8, "IGNR"), std::string("Rock") + '\0');
    // Plain digits where krs tags keeps them, not the library's 1999-00-00.
    EXPECT_EQ(entry(utf8, "ICRD"), std::string("1999") + '\0');
    EXPECT_EQ(entry(utf8, "IPRT"), std::string("3") + '\0');

    // Latin-1 has no Japanese: that field stays out, never stored as "?".
    const auto latin = infoItemsOf(fields, kCodePageLatin1, notes);
    EXPECT_EQ(entry(latin, "INAM"), std::string("Bj\xF6rk", 5) + '\0');
    EXPECT_FALSE(entry(latin, "IART"));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "the artist left out of the INFO list: code page 28591, the locale's encoding, cannot hold it");

    // A full date goes in place of the year.
    fields.date = u"2004-06-30";
    EXPECT_EQ(entry(infoItemsOf(fields, kCodePageUtf8, notes), "ICRD"), std::string("2004-06-30") + '\0');
}

TEST(ToolTagCarry, InfoListsGiveTheirFieldsWhateverTheirTaggerWrote)
{
    const std::vector<InfoItem> items = {
        {fourCC("INAM"), std::string("Bj\xF6rk", 5)},  // code page 1252, no terminator
        {fourCC("IART"), std::string("Caf\xC3\xA9") + '\0'},
        {fourCC("ICRD"), std::string("2004-06-30") + '\0'},
        {fourCC("ITRK"), std::string("5/9") + '\0'},
        {fourCC("ICMT"), std::string("\0", 1)},  // empty: no comment
        {fourCC("ISFT"), "Lavf"},
    };
    const TagFields f = fieldsOf(items, kCodePageUtf8);
    EXPECT_EQ(f.title, u"Bj\u00F6rk");
    EXPECT_EQ(f.artist, u"Caf\u00E9");
    EXPECT_EQ(f.year, 2004);
    EXPECT_EQ(f.date, u"2004-06-30");
    EXPECT_EQ(f.track, 5);
    EXPECT_FALSE(f.comment);
    EXPECT_EQ(f.software, u"Lavf");

    // A year alone is the year, not a date; "IPRT" wins over "ITRK".
    const TagFields g = fieldsOf({{fourCC("ICRD"), "1987"}, {fourCC("IPRT"), "2"}, {fourCC("ITRK"), "9"}}, kCodePageUtf8);
    EXPECT_EQ(g.year, 1987);
    EXPECT_FALSE(g.date);
    EXPECT_EQ(g.track, 2);
}

TEST(ToolTagCarry, BroadcastTimeReferenceFollowsTheRate)
{
    auto chunk = [](uint64_t reference) {
        std::string body(602, '\0');
        for (int i = 0; i < 8; ++i)
            body[338 + i] = static_cast<char>((reference >> (8 * i)) & 0xFF);
        body[0] = 'D';
        body[346] = 1;  // the version, after the reference, stays
        return body;
    };
    auto reference = [](const std::string& body) {
        uint64_t value = 0;
        for (int i = 7; i >= 0; --i)
            value = value << 8 | uint8_t(body[338 + i]);
        return value;
    };
    struct Case {
        uint64_t from;
        uint32_t fromRate, toRate;
        uint64_t to;
    } cases[] = {
        {96000, 8000, 44100, 529200},
        // 12 hours at 44.1 kHz, to the nearest sample at 48 kHz.
        {1905120000, 44100, 48000, 2073600000},
        {1, 44100, 48000, 1},
        {0xFFFFFFFFFFFFull, 48000, 96000, 0x1FFFFFFFFFFFEull},
        // Beyond what the field holds at the new rate: left alone.
        {0xFFFFFFFFFFFFFF00ull, 8000, 16000, 0xFFFFFFFFFFFFFF00ull},
    };
    for (const Case& c : cases) {
        std::string body = chunk(c.from);
        rescaleTimeReference(body, c.fromRate, c.toRate);
        EXPECT_EQ(reference(body), c.to) << c.from << " at " << c.fromRate << " to " << c.toRate;
        EXPECT_EQ(body[0], 'D');
        EXPECT_EQ(body[346], 1);
    }
    std::string cut(340, '\x11');
    rescaleTimeReference(cut, 8000, 16000);
    EXPECT_EQ(cut, std::string(340, '\x11'));
}

}  // namespace
}  // namespace krs::tool
