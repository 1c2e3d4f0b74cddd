// krs convert and krs clean: one file to another, or a batch of files into a
// folder, through a hand-built graph per file.

#include "batch.h"
#include "cli.h"
#include "graph.h"
#include "processing_commands.h"
#include "progress.h"
#include "session.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>

namespace krs::tool {

namespace fs = std::filesystem;

namespace {

struct WorkOptions {
    Conversion conversion;
    CleanUp cleanup;
    std::vector<std::string> positional;
    BatchRequest batch;
    bool batchMode = false;
    unsigned jobs = 0;
    bool skipExisting = false;
    bool shardGiven = false;
};

// --hum auto|50|60|off, each but off optionally with ":LEVEL".
void parseHum(std::string_view text, CleanUp& cleanup)
{
    std::string_view mode = text;
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        mode = text.substr(0, colon);
        cleanup.humLevel = static_cast<int32_t>(parseInteger("--hum", text.substr(colon + 1), 0, 1000));
    }
    cleanup.hum = true;
    if (mode == "off" && colon == std::string_view::npos)
        cleanup.hum = false;
    else if (mode == "auto")
        cleanup.humHz = 0;
    else if (mode == "50" || mode == "60")
        cleanup.humHz = mode == "50" ? 50.0f : 60.0f;
    else
        throw UsageError("--hum takes auto, 50, 60 (each with an optional :LEVEL) or off, not '" +
                         std::string(text) + "'");
}

std::optional<int32_t> parseLevelOrOff(std::string_view option, std::string_view text)
{
    if (text == "off")
        return std::nullopt;
    return static_cast<int32_t>(parseInteger(option, text, 0, 1000));
}

WorkOptions parseWork(const std::vector<std::string_view>& args, bool clean)
{
    WorkOptions options;
    if (clean) {
        options.cleanup.hum = true;
        options.cleanup.crackle = 500;
    }
    ArgReader reader(args);
    while (reader.next()) {
        const std::string_view name = reader.name();
        if (!reader.isOption()) {
            options.positional.emplace_back(reader.current());
        } else if (name == "--rate") {
            options.conversion.rate = static_cast<uint32_t>(parseInteger(name, reader.value(), 1000, 384000));
        } else if (name == "--bits") {
            const int64_t bits = parseInteger(name, reader.value(), 8, 32);
            if (bits % 8 != 0)
                throw UsageError("--bits takes 8, 16, 24 or 32");
            options.conversion.bits = static_cast<uint16_t>(bits);
        } else if (name == "--float") {
            reader.flag();
            options.conversion.floating = true;
        } else if (name == "--channels") {
            options.conversion.channels = static_cast<uint16_t>(parseInteger(name, reader.value(), 1, 2));
        } else if (name == "--taps") {
            options.conversion.taps = static_cast<int32_t>(parseInteger(name, reader.value(), 1, 1024));
        } else if (name == "--out") {
            options.batch.outDir = std::string(reader.value());
            options.batchMode = true;
        } else if (name == "--files-from") {
            options.batch.filesFrom = std::string(reader.value());
            options.batchMode = true;
        } else if (name == "--shard") {
            options.batch.shard = parseShard(reader.value());
            options.shardGiven = true;
        } else if (name == "--jobs") {
            options.jobs = static_cast<unsigned>(parseInteger(name, reader.value(), 1, 4096));
        } else if (name == "--skip-existing") {
            reader.flag();
            options.skipExisting = true;
        } else if (clean && name == "--hum") {
            parseHum(reader.value(), options.cleanup);
        } else if (clean && name == "--crackle") {
            options.cleanup.crackle = parseLevelOrOff(name, reader.value());
        } else if (clean && name == "--hiss") {
            options.cleanup.hiss = parseLevelOrOff(name, reader.value());
        } else if (clean && name == "--eq") {
            const auto gains = parseRealList(name, reader.value(), 10, -60, 60);
            std::array<double, 10> eq{};
            std::copy(gains.begin(), gains.end(), eq.begin());
            options.cleanup.eq = eq;
        } else if (clean && name == "--master") {
            options.cleanup.master = parseReal(name, reader.value(), -60, 20);
        } else {
            reader.unknown();
        }
    }
    if (options.conversion.floating && options.conversion.bits && options.conversion.bits != 32)
        throw UsageError("--float makes 32-bit samples; leave out --bits or give 32");
    if (options.batchMode) {
        if (options.batch.outDir.empty())
            throw UsageError("a batch (--files-from) needs --out DIR");
        options.batch.inputs.assign(options.positional.begin(), options.positional.end());
    } else {
        if (options.shardGiven)
            throw UsageError("--shard splits a batch: give --out DIR");
        if (options.positional.size() != 2)
            throw UsageError("give IN OUT, or inputs and --out DIR");
        std::error_code error;
        if (fs::is_directory(options.positional[0], error))
            throw UsageError("'" + options.positional[0] + "' is a folder: give --out DIR");
        if (fs::is_directory(options.positional[1], error))
            throw UsageError("'" + options.positional[1] + "' is a folder: give --out DIR");
        if (fs::equivalent(options.positional[0], options.positional[1], error))
            throw UsageError("'" + options.positional[1] + "' would replace its own input");
    }
    return options;
}

int32_t tapSizeFromSettings()
{
    constexpr int32_t kDefaultTaps = 8;
    CTarnProfile* profile = nullptr;
    if (KRSGetInstanceW()->GetProfile(&profile) < 0 || !profile)
        return kDefaultTaps;
    profile->SetSection(u"PCMConverter", 0);
    const auto taps = static_cast<int32_t>(profile->GetInt(u"TapSize", kDefaultTaps));
    profile->ResetSection();
    profile->Release();
    return taps > 0 ? taps : kDefaultTaps;
}

double seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int runWork(std::vector<std::string_view> args, bool clean)
{
    const CommonOptions common = takeCommonOptions(args);
    WorkOptions options = parseWork(args, clean);
    std::vector<BatchItem> items;
    if (options.batchMode) {
        items = planBatch(options.batch);
        std::error_code error;
        fs::create_directories(options.batch.outDir, error);
        if (error) {
            report(options.batch.outDir + ": cannot create the folder: " + error.message());
            return kExitFailed;
        }
    } else {
        items.push_back({options.positional[0], options.positional[1]});
    }

    Session session(common);
    if (!session.ok())
        return kExitFailed;
    // The converter reads a tap size it was not given from the library's
    // profile when it starts, and the profile is for one thread at a time:
    // with graphs starting on several workers, each is given the person's
    // setting read here once.
    if (options.conversion.any() && options.conversion.taps == 0)
        options.conversion.taps = tapSizeFromSettings();

    std::atomic<double> audioSeconds{0};
    std::mutex formatLock;
    std::optional<WAVEFORMATEX> lastFormat;
    std::vector<std::string> notes;  // "INPUT: note", in the order the files finished
    const double started = seconds();
    const BatchJob job = [&](const BatchItem& item, const std::string& temporary,
                             const std::function<void(double)>& advance) -> std::optional<std::string> {
        FileJob work{item.input, temporary, options.conversion, options.cleanup};
        JobReport jobReport;
        auto cause = runFileJob(work, advance, &jobReport);
        if (!cause && jobReport.inputFormat.nSamplesPerSec) {
            audioSeconds = audioSeconds + static_cast<double>(jobReport.inputFrames) /
                                              jobReport.inputFormat.nSamplesPerSec;
            std::lock_guard hold(formatLock);
            lastFormat = jobReport.outputFormat;
            for (const std::string& note : jobReport.notes)
                notes.push_back(options.batchMode ? item.input + ": " + note : note);
        }
        return cause;
    };
    BatchSummary summary;
    {
        Progress progress(stderr, progressWanted(common.quiet), static_cast<double>(items.size()),
                          options.batchMode ? "files" : "");
        summary = runBatch(items, options.jobs, options.skipExisting, progress, job);
    }
    const double elapsed = seconds() - started;
    if (!common.quiet) {
        const char* verb = clean ? "cleaned" : "converted";
        std::string speed;
        if (elapsed > 0 && audioSeconds > 0) {
            char text[96];
            std::snprintf(text, sizeof text, "%.1f s of audio in %.2f s, %.1f × real time",
                          audioSeconds.load(), elapsed, audioSeconds / elapsed);
            speed = text;
        }
        if (options.batchMode) {
            std::printf("%s %zu of %zu files", verb, summary.done, items.size());
            if (summary.skipped)
                std::printf(", %zu skipped (output there)", summary.skipped);
            if (summary.failed)
                std::printf(", %zu failed", summary.failed);
            std::printf("%s%s\n", speed.empty() ? "" : "; ", speed.c_str());
            for (const std::string& note : notes)
                std::printf("  %s\n", note.c_str());
        } else if (summary.done) {
            std::string said;
            for (const std::string& note : notes)
                said += "; " + note;
            std::printf("%s %s to %s (%s); %s%s\n", verb, items[0].input.c_str(), items[0].output.c_str(),
                        lastFormat ? describeFormat(*lastFormat).c_str() : "?", speed.c_str(), said.c_str());
        } else if (summary.skipped) {
            std::printf("%s exists; left alone\n", items[0].output.c_str());
        }
    }
    return summary.failed ? kExitFailed : kExitOk;
}

}  // namespace

int convertCommand(std::vector<std::string_view> args) { return runWork(std::move(args), false); }
int cleanCommand(std::vector<std::string_view> args) { return runWork(std::move(args), true); }

}  // namespace krs::tool
