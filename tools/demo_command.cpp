// krs demo: the clean-up chain on a signal of its own, with numbers before
// and after.

#include "cli.h"
#include "demo_signal.h"
#include "graph.h"
#include "processing_commands.h"
#include "progress.h"
#include "session.h"
#include "system.h"
#include "wave_io.h"

#include <system_error>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace krs::tool {

namespace fs = std::filesystem;

namespace {

// The demo's own temporary folder goes at the end, unless it is to be kept.
class DemoFolder {
public:
    ~DemoFolder()
    {
        if (!m_path.empty() && !m_keep) {
            std::error_code ignored;
            fs::remove_all(pathOf(m_path), ignored);
        }
    }
    void temporary(std::string path, bool keep)
    {
        m_path = std::move(path);
        m_keep = keep;
    }

private:
    std::string m_path;
    bool m_keep = false;
};

}  // namespace

int demoCommand(const CommonOptions& common, const DemoOptions& options)
{
    const DemoRecipe& recipe = options.recipe;
    std::string folder;
    DemoFolder cleanup;
    std::error_code error;
    if (!options.folder) {
        const std::string prefix = utf8Of(fs::temp_directory_path(error) / "krs-demo-");
        const auto made = sys::makeTemporaryFolder(prefix);
        if (!made) {
            report(prefix + "XXXXXX: cannot create a folder for the demo's files");
            return kExitFailed;
        }
        folder = *made;
        cleanup.temporary(folder, options.keep);
    } else if (folder = *options.folder; fs::create_directories(pathOf(folder), error), error) {
        report(folder + ": cannot create the folder: " + error.message());
        return kExitFailed;
    }
    const std::string input = utf8Of(pathOf(folder) / "demo-input.wav");
    const std::string output = utf8Of(pathOf(folder) / "demo-cleaned.wav");

    const DemoSignal signal = makeDemoSignal(recipe);
    if (auto cause = writeWave16(input, signal.audio)) {
        report(input + ": " + *cause);
        return kExitFailed;
    }

    Session session(common);
    if (!session.ok())
        return kExitFailed;
    FileJob job;
    job.input = input;
    job.output = output;
    job.cleanup.hum = true;  // 50 or 60 Hz decided from the audio
    job.cleanup.crackle = 500;
    JobReport jobReport;
    const auto started = std::chrono::steady_clock::now();
    std::optional<std::string> cause;
    {
        Progress progress(stderr, progressWanted(common.quiet), 1, "");
        cause = runFileJob(job, [&](double amount) { progress.advance(amount); }, &jobReport);
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (cause) {
        report(input + ": " + *cause);
        return kExitFailed;
    }
    Audio cleaned;
    if (auto failure = readWave(output, cleaned)) {
        report(output + ": " + *failure);
        return kExitFailed;
    }

    if (common.quiet)
        return kExitOk;
    const double humBefore = humLevelDb(signal.audio, recipe.humHz);
    const double humAfter = humLevelDb(cleaned, recipe.humHz);
    const size_t clicksBefore = countClicks(signal.audio);
    const size_t clicksAfter = countClicks(cleaned);
    std::printf("krs demo: %.1f s of music-like test signal with %.0f Hz mains hum and %zu clicks\n",
                recipe.seconds, recipe.humHz, signal.clickFrames.size());
    std::string humStage = "hum off (none found)";
    if (jobReport.hum && jobReport.hum->hz)
        humStage = "hum (" + std::to_string(static_cast<int>(*jobReport.hum->hz)) + " Hz, found in the audio)";
    std::printf("  chain      reader > %s > crackle (level 500) > converter > writer\n", humStage.c_str());
    std::printf("  input      %s (%s)\n", input.c_str(), describeFormat(jobReport.inputFormat).c_str());
    std::printf("  output     %s (%s, %zu frames)\n", output.c_str(),
                describeFormat(jobReport.outputFormat).c_str(), cleaned.frames());
    std::printf("                  before     after\n");
    std::printf("  hum        %7.1f dB %7.1f dB   (first three harmonics, dB of full scale)\n",
                humBefore, humAfter);
    std::printf("  clicks     %10zu %9zu   (%lld repaired, counted per channel)\n", clicksBefore, clicksAfter,
                static_cast<long long>(jobReport.clicks.value_or(0)));
    std::printf("  speed      %.1f × real time (%.2f s for %.1f s of audio)\n",
                elapsed > 0 ? recipe.seconds / elapsed : 0.0, elapsed, recipe.seconds);
    if (!options.folder && options.keep)
        std::printf("  files      kept in %s\n", folder.c_str());
    return kExitOk;
}

}  // namespace krs::tool
