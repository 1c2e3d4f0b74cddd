// krs play FILE and krs info FILE: the manager's own graph for the default
// audio output, and the source information of a file.

#include "cli.h"
#include "errors.h"
#include "graph.h"
#include "processing_commands.h"
#include "progress.h"
#include "session.h"
#include "system.h"

#include <krs/platform/text.h>
#include <krs/ref.h>
#include <krs/sourceinfo.h>

#include <cstdio>
#include <filesystem>

namespace krs::tool {

int playCommand(const CommonOptions& common, PlayOptions options)
{
    const PlayJob& job = options.job;
    Session session(common);
    if (!session.ok())
        return kExitFailed;
    std::optional<std::string> cause;
    {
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

// One file's information, gathered once and printed as text or JSON.
struct FileInfo {
    std::string file;
    std::string error;
    std::string formatType, formatName;
    int32_t rate = 0, channels = 0, bits = 0, duration = 0, size = 0;
    int64_t frames = -1;
    std::string title, artist, album, comment;
    bool titleFromName = false;
    int32_t year = 0, track = 0, genre = 255;
    std::string genreName;
};

std::string jsonText(const std::string& text)
{
    std::string out = "\"";
    for (const unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

FileInfo gather(const std::string& file)
{
    FileInfo f;
    f.file = file;
    std::error_code error;
    if (!std::filesystem::exists(pathOf(file), error)) {
        f.error = "no such file";
        return f;
    }
    int32_t result = 0;
    auto functions = krs::create<CTarnFunctions>(kClassFunctions, kClassFunctions, &result);
    if (!functions) {
        f.error = "cannot create the functions object: " + describeResult(result);
        return f;
    }
    const std::u16string name = platform::fileNameFromUtf8(file);
    const Id8 blank("        ");
    Ref<CTarnBase> reader;
    result = functions->CreateReader(name.c_str(), blank.first(), blank.second(), reader.putVoid());
    if (result < 0 || !reader) {
        f.error = "cannot read it: " + describeResult(result);
        return f;
    }
    if (auto stream = query<CTarnStream>(reader.get(), kIidStream)) {
        LengthRecord length{kUnitFrames, 0};
        if (stream->GetDuration(nullptr, &length) >= 0)
            f.frames = length.value;
    }
    auto info = krs::create<CTarnSourceInfo>(kClassSourceInfo, kClassSourceInfo, &result);
    if (!info) {
        f.error = "cannot create the source information: " + describeResult(result);
        return f;
    }
    info->Attach(reader.get());
    f.formatType = text(&CTarnSourceInfo::GetFormatType, info.get());
    f.formatName = text(&CTarnSourceInfo::GetFormatName, info.get());
    f.rate = info->GetSamplerate();
    f.channels = info->GetChannels();
    f.bits = info->GetBitPerSample();
    f.duration = info->GetDuration();
    f.size = info->GetFileSize();
    f.titleFromName = info->HasTitle() == 0;
    std::u16string title;
    info->GetTitle(title);
    f.title = platform::toUtf8(title);
    f.artist = text(&CTarnSourceInfo::GetArtist, info.get());
    f.album = text(&CTarnSourceInfo::GetAlbum, info.get());
    f.comment = text(&CTarnSourceInfo::GetComment, info.get());
    f.year = info->GetYear();
    f.track = info->GetTrackNumber();
    f.genre = info->GetGenreCode();
    if (f.genre != 255) {
        char16_t genreName[256] = {};
        if (CTarnGenreManager* genres = KRSGetGenreManagerW())
            genres->GetGenreName(f.genre, genreName, 256);
        f.genreName = platform::toUtf8(genreName);
    }
    info->Attach(nullptr);
    return f;
}

void printText(const FileInfo& f, bool first)
{
    if (!first)
        std::printf("\n");
    std::printf("file        %s\n", f.file.c_str());
    std::printf("format      %s%s%s\n", f.formatType.c_str(), f.formatName.empty() ? "" : ", ",
                f.formatName.c_str());
    std::printf("audio       %d Hz, %d channel%s, %d bits\n", f.rate, f.channels, f.channels == 1 ? "" : "s",
                f.bits);
    if (f.frames >= 0)
        std::printf("frames      %lld\n", static_cast<long long>(f.frames));
    std::printf("duration    %d.%03d s\n", f.duration / 1000, f.duration % 1000);
    std::printf("size        %d bytes\n", f.size);
    std::printf("title       %s%s\n", f.title.c_str(), f.titleFromName ? " (from the file name)" : "");
    for (const auto& [label, value] : {std::pair{"artist", &f.artist}, std::pair{"album", &f.album},
                                       std::pair{"comment", &f.comment}})
        if (!value->empty())
            std::printf("%-11s %s\n", label, value->c_str());
    if (f.year)
        std::printf("year        %d\n", f.year);
    if (f.track)
        std::printf("track       %d\n", f.track);
    if (f.genre != 255)
        std::printf("genre       %d %s\n", f.genre, f.genreName.c_str());
}

void printJson(const FileInfo& f)
{
    std::string line = "{\"file\": " + jsonText(f.file);
    if (!f.error.empty()) {
        line += ", \"ok\": false, \"error\": " + jsonText(f.error) + "}";
        std::printf("%s\n", line.c_str());
        return;
    }
    line += ", \"ok\": true, \"format_type\": " + jsonText(f.formatType) +
            ", \"format_name\": " + jsonText(f.formatName) + ", \"sample_rate\": " + std::to_string(f.rate) +
            ", \"channels\": " + std::to_string(f.channels) + ", \"bits\": " + std::to_string(f.bits) +
            ", \"frames\": " + (f.frames >= 0 ? std::to_string(f.frames) : std::string("null")) +
            ", \"duration_ms\": " + std::to_string(f.duration) + ", \"size_bytes\": " + std::to_string(f.size) +
            ", \"title\": " + jsonText(f.title) + ", \"title_from_file_name\": " +
            (f.titleFromName ? "true" : "false") + ", \"artist\": " + jsonText(f.artist) +
            ", \"album\": " + jsonText(f.album) + ", \"comment\": " + jsonText(f.comment) +
            ", \"year\": " + std::to_string(f.year) + ", \"track\": " + std::to_string(f.track) +
            ", \"genre\": " +
            (f.genre == 255 ? std::string("null")
                            : "{\"code\": " + std::to_string(f.genre) + ", \"name\": " + jsonText(f.genreName) + "}") +
            "}";
    std::printf("%s\n", line.c_str());
}

}  // namespace

int infoCommand(const CommonOptions& common, const InfoOptions& options)
{
    Session session(common);
    if (!session.ok())
        return kExitFailed;
    int status = kExitOk;
    bool first = true;
    for (const std::string& file : options.files) {
        const FileInfo f = gather(file);
        if (!f.error.empty()) {
            report(file + ": " + f.error);
            status = kExitFailed;
        }
        if (options.json)
            printJson(f);
        else if (f.error.empty())
            printText(f, first);
        first = first && !f.error.empty();
    }
    return status;
}

}  // namespace krs::tool
