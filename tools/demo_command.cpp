// krs demo: the clean-up chain on a signal of its own, with numbers before
// and after.

#include "cli.h"
#include "demo_signal.h"
#include "graph.h"
#include "processing_commands.h"
#include "progress.h"
#include "session.h"
#include "wave_io.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace krs::tool {

namespace fs = std::filesystem;

int demoCommand(std::vector<std::string_view> args)
{
    const CommonOptions common = takeCommonOptions(args);
    std::string folder;
    DemoRecipe recipe;
    ArgReader reader(args);
    while (reader.next()) {
        const std::string_view name = reader.name();
        if (name == "--out")
            folder = std::string(reader.value());
        else if (name == "--seconds")
            recipe.seconds = parseReal(name, reader.value(), 1, 600);
        else if (name == "--hum")
            recipe.humHz = reader.value() == "60" ? 60.0
                           : reader.value() == "50"
                               ? 50.0
                               : throw UsageError("--hum takes 50 or 60");
        else
            reader.unknown();
    }
    std::error_code error;
    if (folder.empty()) {
        const std::string pattern = (fs::temp_directory_path(error) / "krs-demo-").string();
        const std::string buffer = pattern + std::to_string(std::random_device{}());
        if (!fs::create_directory(buffer, error)) {
            report(pattern + ": cannot create a folder for the demo's files");
            return kExitFailed;
        }
        fs::permissions(buffer, fs::perms::owner_all, error);  // private, as a temporary folder is
        folder = buffer;
    } else if (fs::create_directories(folder, error); error) {
        report(folder + ": cannot create the folder: " + error.message());
        return kExitFailed;
    }
    const std::string input = (fs::path(folder) / "demo-input.wav").string();
    const std::string output = (fs::path(folder) / "demo-cleaned.wav").string();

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

    const double humBefore = humLevelDb(signal.audio, recipe.humHz);
    const double humAfter = humLevelDb(cleaned, recipe.humHz);
    const size_t clicksBefore = countClicks(signal.audio);
    const size_t clicksAfter = countClicks(cleaned);
    std::printf("krs demo: %.1f s of music-like test signal with %.0f Hz mains hum and %zu clicks\n",
                recipe.seconds, recipe.humHz, signal.clickFrames.size());
    std::printf("  chain      reader > hum (auto 50/60 Hz) > crackle (level 500) > converter > writer\n");
    std::printf("  input      %s (%s)\n", input.c_str(), describeFormat(jobReport.inputFormat).c_str());
    std::printf("  output     %s (%s, %zu frames)\n", output.c_str(),
                describeFormat(jobReport.outputFormat).c_str(), cleaned.frames());
    std::printf("                  before     after\n");
    std::printf("  hum        %7.1f dB %7.1f dB   (first three harmonics, dB of full scale)\n",
                humBefore, humAfter);
    std::printf("  clicks     %10zu %9zu\n", clicksBefore, clicksAfter);
    std::printf("  speed      %.1f × real time (%.2f s for %.1f s of audio)\n",
                elapsed > 0 ? recipe.seconds / elapsed : 0.0, elapsed, recipe.seconds);
    return kExitOk;
}

}  // namespace krs::tool
