// krs convert and krs clean: one file to another, or a batch of files into a
// folder, through a hand-built graph per file, and what each did.

#include "batch.h"
#include "cli.h"
#include "graph.h"
#include "processing_commands.h"
#include "progress.h"
#include "session.h"
#include "system.h"
#include "tag_carry.h"

#include <krs/ref.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>

namespace krs::tool {

namespace fs = std::filesystem;

namespace {

int32_t tapSizeFromSettings()
{
    constexpr int32_t kDefaultTaps = 8;
    Ref<CTarnProfile> profile;
    if (KRSGetInstanceW()->GetProfile(profile.put()) < 0 || !profile)
        return kDefaultTaps;
    profile->SetSection(u"PCMConverter", 0);
    const auto taps = static_cast<int32_t>(profile->GetInt(u"TapSize", kDefaultTaps));
    profile->ResetSection();
    return taps > 0 ? taps : kDefaultTaps;
}

// A steady clock, so a change of the system time during a long batch does not distort the elapsed
// time.
double seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string decibels(double db)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dB", db);
    return text;
}

std::string harmonics(const HumCandidate& c)
{
    char text[96];
    std::snprintf(text, sizeof text, "%.0f/%.0f/%.0f Hz stand %.1f, %.1f, %.1f dB above their surroundings",
                  c.hz, 2 * c.hz, 3 * c.hz, c.excessDb[0], c.excessDb[1], c.excessDb[2]);
    return text;
}

// The clean-up's report of one file: a summary, or with `verbose` a line
// per stage.
std::vector<std::string> cleanReport(const JobReport& r, const CleanUp& asked, bool verbose)
{
    std::vector<std::string> lines;
    std::string hum = "hum off";
    if (r.hum) {
        const HumReport& h = *r.hum;
        if (h.hz) {
            hum = "hum " + std::to_string(static_cast<int>(*h.hz)) + " Hz" + (h.decided ? " (found)" : "");
            if (h.beforeDb && h.afterDb)
                hum += " " + decibels(*h.beforeDb) + " -> " + decibels(*h.afterDb);
        } else {
            hum = "no hum found, hum filter off";
            if (h.beforeDb)
                hum += " (" + decibels(*h.beforeDb) + " at " + std::to_string(static_cast<int>(h.measuredHz)) + " Hz)";
        }
    }
    const std::string clicks = r.clicks ? std::to_string(*r.clicks) + " clicks repaired" : "click removal off";
    const std::string hiss = asked.hiss ? "hiss level " + std::to_string(*asked.hiss) : "hiss off";
    const std::string clipped = std::to_string(r.clipped) + (r.floatOutput ? " over full scale" : " clipped");
    if (!verbose) {
        lines.push_back(hum + ", " + clicks + ", " + hiss + ", " + clipped);
        return lines;
    }
    if (r.hum) {
        const HumReport& h = *r.hum;
        if (h.decided) {
            const HumCandidate& chosen = h.hz && *h.hz == 60 ? h.verdict.at60 : h.verdict.at50;
            const HumCandidate& other = &chosen == &h.verdict.at50 ? h.verdict.at60 : h.verdict.at50;
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.1f s", static_cast<double>(h.verdict.frames) /
                                                                 std::max<uint32_t>(r.inputFormat.nSamplesPerSec, 1));
            lines.push_back(std::string("hum        ") +
                            (h.hz ? std::to_string(static_cast<int>(*h.hz)) + " Hz, found in the first " + seconds +
                                        " of sound: " + harmonics(chosen) + " (" + harmonics(other) + ")"
                                  : std::string("none found in the first ") + seconds + " of sound, filter off: " +
                                        harmonics(h.verdict.at50) + "; " + harmonics(h.verdict.at60) +
                                        " (hum needs 10 dB on each)"));
        } else if (h.hz) {
            lines.push_back("hum        " + std::to_string(static_cast<int>(*h.hz)) + " Hz, as asked");
        }
        if (h.beforeDb && h.afterDb) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "hum level  %.1f dB before, %.1f dB after (%.0f Hz and two harmonics, dB of full scale, "
                          "first %.1f s of sound)",
                          *h.beforeDb, *h.afterDb, h.measuredHz, h.measuredSeconds);
            lines.emplace_back(text);
        }
        if (h.hz)
            lines.push_back("hum width  level " +
                            (asked.humLevel ? std::to_string(*asked.humLevel) : std::string("5 (the narrowest)")));
    } else {
        lines.emplace_back("hum        off");
    }
    lines.push_back("clicks     " + (r.clicks ? std::to_string(*r.clicks) + " repaired (counted per channel), level " +
                                                    std::to_string(*asked.crackle) + ", " +
                                                    (asked.crackleMethod == kCrackleMethodCrossfade ? "part" : "lsar") +
                                                    " repair"
                                              : std::string("off")));
    lines.push_back("hiss       " + (asked.hiss ? "level " + std::to_string(*asked.hiss) : std::string("off")));
    lines.push_back("clipped    " + std::to_string(r.clipped) + " samples" +
                    (r.floatOutput ? " over full scale (kept: the output is float)" : ""));
    return lines;
}

// The faults of the command line that need the file system: what the
// inputs and outputs are.
void checkWork(const WorkOptions& o)
{
    const bool batch = o.outDir || o.filesFrom;
    if (batch) {
        if (!o.outDir)
            throw UsageError("--files-from makes a batch: give --out DIR");
        return;
    }
    if (o.shard)
        throw UsageError("--shard splits a batch: give --out DIR");
    if (o.recursive)
        throw UsageError("--recursive walks the folders of a batch: give --out DIR");
    if (o.inputs.size() != 2)
        throw UsageError("give IN OUT, or inputs and --out DIR (" + std::to_string(o.inputs.size()) +
                         " file" + (o.inputs.size() == 1 ? "" : "s") + " given)");
    std::error_code error;
    if (fs::is_directory(pathOf(o.inputs[0]), error))
        throw UsageError("'" + o.inputs[0] + "' is a folder: give --out DIR");
    if (fs::is_directory(pathOf(o.inputs[1]), error))
        throw UsageError("'" + o.inputs[1] + "' is a folder: give --out DIR");
    if (fs::equivalent(pathOf(o.inputs[0]), pathOf(o.inputs[1]), error))
        throw UsageError("'" + o.inputs[1] + "' would replace its own input");
}

int runWork(const CommonOptions& common, WorkOptions options, bool clean)
{
    checkWork(options);
    const bool batchMode = options.outDir || options.filesFrom;
    std::vector<BatchItem> items;
    if (batchMode) {
        BatchRequest request;
        request.inputs = options.inputs;
        request.filesFrom = options.filesFrom;
        request.outDir = *options.outDir;
        request.shard = options.shard.value_or(Shard{});
        request.recursive = options.recursive;
        items = planBatch(request);
    } else {
        items.push_back({options.inputs[0], options.inputs[1]});
    }
    // Every output's folder, made when missing (a batch's subfolders too),
    // and cleared of what dead runs of this host left there.
    std::set<std::string> folders;
    for (const BatchItem& item : items)
        folders.insert(utf8Of(pathOf(item.output).parent_path()));
    for (const std::string& folder : folders) {
        if (folder.empty())
            continue;
        std::error_code error;
        fs::create_directories(pathOf(folder), error);
        if (error) {
            report(folder + ": cannot create the folder: " + error.message());
            return kExitFailed;
        }
        removeStalePartials(folder);
    }

    Session session(common);
    if (!session.ok())
        return kExitFailed;
    // The converter reads a tap size it was not given from the library's
    // profile when it starts, and the profile is for one thread at a time:
    // with graphs starting on several workers, each is given the person's
    // setting read here once.
    if (options.conversion.taps == 0)
        options.conversion.taps = tapSizeFromSettings();
    // The code pages are process settings: chosen here, before the workers
    // start, once for every file.
    const uint32_t infoCodePage = infoCodePageOfLocale();
    selectId3CodePage();

    std::atomic<double> audioSeconds{0};
    std::mutex lock;
    std::optional<WAVEFORMATEX> lastFormat;
    std::vector<std::string> said;  // per file, in the order the files finished
    const double started = seconds();
    Progress* shown = nullptr;
    const BatchJob job = [&](const BatchItem& item, const std::string& temporary,
                             const std::function<void(double)>& advance) -> std::optional<std::string> {
        FileJob work{item.input, temporary, options.conversion, options.cleanup, options.carryTags, infoCodePage};
        JobReport r;
        auto cause = runFileJob(work, advance, &r);
        if (cause)
            return cause;
        if (r.inputFormat.nSamplesPerSec)
            audioSeconds = audioSeconds + static_cast<double>(r.framesRead) / r.inputFormat.nSamplesPerSec;
        std::lock_guard hold(lock);
        lastFormat = r.outputFormat;
        for (const std::string& warning : r.warnings)
            shown->note("krs: " + item.input + ": warning: " + warning);
        std::vector<std::string> lines = r.notes;
        if (!r.resampler.empty() && !(clean && options.verbose))
            lines.insert(lines.begin(), "resampled " + r.rates + " (" + r.resampler + ")");
        if (clean) {
            auto report = cleanReport(r, options.cleanup, options.verbose);
            if (!r.resampler.empty() && options.verbose)
                report.push_back("resampler  " + r.resampler + ", " + r.rates);
            lines.insert(options.verbose ? lines.end() : lines.begin(), report.begin(), report.end());
        }
        if (batchMode) {
            for (const std::string& line : lines)
                said.push_back(item.input + ": " + line);
        } else {
            said = lines;
        }
        return std::nullopt;
    };
    BatchSummary summary;
    {
        Progress progress(stderr, progressWanted(common.quiet), static_cast<double>(items.size()),
                          batchMode ? "files" : "");
        shown = &progress;
        summary = runBatch(items, options.jobs, options.skipExisting, progress, job);
    }
    const double elapsed = seconds() - started;
    if (common.quiet)
        return summary.failed ? kExitFailed : kExitOk;
    const char* verb = clean ? "cleaned" : "converted";
    std::string speed;
    if (elapsed > 0 && audioSeconds > 0) {
        char text[96];
        std::snprintf(text, sizeof text, "%.1f s of audio in %.2f s, %.1f × real time", audioSeconds.load(),
                      elapsed, audioSeconds / elapsed);
        speed = text;
    }
    if (batchMode) {
        std::printf("%s %zu of %zu files", verb, summary.done, items.size());
        if (summary.skipped)
            std::printf(", %zu skipped (output there)", summary.skipped);
        if (summary.failed)
            std::printf(", %zu failed", summary.failed);
        std::printf("; %u worker%s%s%s\n", summary.workers, summary.workers == 1 ? "" : "s",
                    speed.empty() ? "" : "; ", speed.c_str());
        for (const std::string& line : said)
            std::printf("  %s\n", line.c_str());
    } else if (summary.done) {
        std::string tail;
        if (options.verbose) {
            std::printf("%s %s to %s (%s); %s\n", verb, items[0].input.c_str(), items[0].output.c_str(),
                        lastFormat ? describeFormat(*lastFormat).c_str() : "?", speed.c_str());
            for (const std::string& line : said)
                std::printf("  %s\n", line.c_str());
        } else {
            for (const std::string& line : said)
                tail += "; " + line;
            std::printf("%s %s to %s (%s); %s%s\n", verb, items[0].input.c_str(), items[0].output.c_str(),
                        lastFormat ? describeFormat(*lastFormat).c_str() : "?", speed.c_str(), tail.c_str());
        }
    } else if (summary.skipped) {
        std::printf("%s exists; left alone\n", items[0].output.c_str());
    }
    return summary.failed ? kExitFailed : kExitOk;
}

}  // namespace

int convertCommand(const CommonOptions& common, WorkOptions options) { return runWork(common, std::move(options), false); }
int cleanCommand(const CommonOptions& common, WorkOptions options) { return runWork(common, std::move(options), true); }

}  // namespace krs::tool
