// krs play FILE and krs info FILE: the manager's own graph for the default
// audio output, and the source information of a file.

#include "cli.h"
#include "errors.h"
#include "graph.h"
#include "processing_commands.h"
#include "progress.h"
#include "session.h"

#include <krs/platform/text.h>
#include <krs/sourceinfo.h>

#include <cstdio>
#include <filesystem>

namespace krs::tool {

// Reads and checks all arguments before the session is opened, so a usage error is thrown before
// any audio work begins. The job is then played to its end by runPlayJob, whose cause of failure,
// if any, becomes the message and the failed status.
int playCommand(std::vector<std::string_view> args)
{
    const CommonOptions common = takeCommonOptions(args);
    PlayJob job;
    std::vector<std::string> files;
    ArgReader reader(args);
    while (reader.next()) {
        const std::string_view name = reader.name();
        if (!reader.isOption()) {
            files.emplace_back(reader.current());
        } else if (name == "--eq") {
            // The copy below has room for ten gains, so it depends on parseRealList returning no
            // more than the ten asked for. Each gain is held to -60 to 60.
            const auto gains = parseRealList(name, reader.value(), 10, -60, 60);
            std::array<double, 10> eq{};
            std::copy(gains.begin(), gains.end(), eq.begin());
            job.eq = eq;
        } else if (name == "--master") {
            job.master = parseReal(name, reader.value(), -60, 20);
        } else if (name == "--effect") {
            const std::string_view effect = reader.value();
            if (effect == "hum")
                job.effect = kClassHumReducer;
            else if (effect == "hiss")
                job.effect = kClassHissReducer;
            else if (effect == "crackle")
                job.effect = kClassCrackleReducer;
            else
                throw UsageError("--effect takes hum, hiss or crackle, not '" + std::string(effect) + "'");
        } else if (name == "--level") {
            job.level = static_cast<int32_t>(parseInteger(name, reader.value(), 0, 1000));
        } else if (name == "--device") {
            job.device = std::string(reader.value());
            if (job.device->empty())
                throw UsageError("--device takes a device name");
        } else {
            reader.unknown();
        }
    }
    if (files.size() != 1)
        throw UsageError("play takes one FILE");
    // Both would fill the same place in the graph, so the combination is refused rather than one
    // of them being ignored.
    if (job.effect && (job.eq || job.master))
        throw UsageError("--effect takes the equalizer's place: leave out --eq and --master");
    // Tests whether a level was given, not its value: "--level 0" without an effect is refused
    // too. This waits until all arguments are read, so --level may come before --effect.
    if (job.level && !job.effect)
        throw UsageError("--level sets the level of an --effect");
    job.input = files[0];

    Session session(common);
    if (!session.ok())
        return kExitFailed;
    std::optional<std::string> cause;
    {
        // The total is 1 because runPlayJob reports fractions of the work, and the empty unit
        // leaves the count out of the bar. The block ends the bar's life before a failure is
        // reported, so the message starts on a line of its own.
        Progress progress(stderr, progressWanted(common.quiet), 1, "");
        cause = runPlayJob(job, [&](double amount) { progress.advance(amount); });
    }
    if (cause) {
        report(job.input + ": " + *cause);
        return kExitFailed;
    }
    return kExitOk;
}

namespace {

// Wraps the getters that fill a string passed by reference, so that their UTF-8 result can be used
// as a value. The getter is chosen through a member pointer, which lets the tag table below share
// this code.
std::string text(void (CTarnSourceInfo::*get)(std::u16string&), CTarnSourceInfo* info)
{
    std::u16string value;
    (info->*get)(value);
    return platform::toUtf8(value);
}

}  // namespace

int infoCommand(std::vector<std::string_view> args)
{
    const CommonOptions common = takeCommonOptions(args);
    std::vector<std::string> files;
    ArgReader reader(args);
    while (reader.next()) {
        if (reader.isOption())
            reader.unknown();
        files.emplace_back(reader.current());
    }
    if (files.size() != 1)
        throw UsageError("info takes one FILE");
    const std::string& file = files[0];
    {
        // Checked before the session opens, so a mistyped name gets a plain answer without
        // starting the library. With an error_code, exists returns false on an error instead of
        // throwing.
        std::error_code error;
        if (!std::filesystem::exists(file, error)) {
            report(file + ": no such file");
            return kExitFailed;
        }
    }

    Session session(common);
    if (!session.ok())
        return kExitFailed;
    void* out = nullptr;
    // The class identifier travels as its two 32-bit words, and the object comes back through an
    // untyped pointer that is cast below. From here on, each way out has to release the manager.
    if (int32_t result = KRSGetInstanceW()->CreateObject(kClassManager.first(), kClassManager.second(), &out);
        result < 0) {
        report("cannot create the stream manager: " + describeResult(result));
        return kExitFailed;
    }
    auto* manager = static_cast<CTarnManager*>(out);
    CTarnSourceInfo* info = nullptr;
    const std::u16string name = platform::fromUtf8(file);
    const int32_t result = manager->GetSourceInfo(name.c_str(), &info);
    if (result < 0) {
        manager->Release();
        report(file + ": cannot read it: " + describeResult(result));
        return kExitFailed;
    }

    std::u16string title;
    info->GetTitle(title);
    const std::string formatName = text(&CTarnSourceInfo::GetFormatName, info);
    const std::string formatType = text(&CTarnSourceInfo::GetFormatType, info);
    // In milliseconds, as the division for printing shows: 75250 prints as 75.250 s.
    const int32_t duration = info->GetDuration();
    std::printf("file        %s\n", file.c_str());
    // The comma is printed only when a format name follows it.
    std::printf("format      %s%s%s\n", formatType.c_str(), formatName.empty() ? "" : ", ",
                formatName.c_str());
    std::printf("audio       %d Hz, %d channel%s, %d bits\n", info->GetSamplerate(), info->GetChannels(),
                info->GetChannels() == 1 ? "" : "s", info->GetBitPerSample());
    std::printf("duration    %d.%03d s\n", duration / 1000, duration % 1000);
    std::printf("size        %d bytes\n", info->GetFileSize());
    std::printf("title       %s\n", platform::toUtf8(title).c_str());
    using TextGetter = void (CTarnSourceInfo::*)(std::u16string&);
    // These tags are left out when empty, whereas the title line above is printed even without a
    // title. A further text tag needs only a row here.
    const std::pair<const char*, TextGetter> tags[] = {{"artist", &CTarnSourceInfo::GetArtist},
                                                       {"album", &CTarnSourceInfo::GetAlbum},
                                                       {"comment", &CTarnSourceInfo::GetComment}};
    for (const auto& [label, get] : tags) {
        const std::string value = text(get, info);
        if (!value.empty())
            std::printf("%-11s %s\n", label, value.c_str());
    }
    // Zero counts as no year, and likewise as no track number below.
    if (const int32_t year = info->GetYear())
        std::printf("year        %d\n", year);
    if (const int32_t track = info->GetTrackNumber())
        std::printf("track       %d\n", track);
    const int32_t genre = info->GetGenreCode();
    // 255 stands for no genre. The name buffer starts out zeroed, so without a genre manager the
    // line still prints, with the number alone.
    if (genre != 255) {
        char16_t genreName[256] = {};
        if (CTarnGenreManager* genres = KRSGetGenreManagerW())
            genres->GetGenreName(genre, genreName, 256);
        std::printf("genre       %d %s\n", genre, platform::toUtf8(genreName).c_str());
    }
    // Released in the reverse order of creation: the information came from the manager, so it goes
    // first.
    info->Release();
    manager->Release();
    return kExitOk;
}

}  // namespace krs::tool
