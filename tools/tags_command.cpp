// krs tags: shows and edits the metadata of a WAVE or MP3 file through the
// library's file readers, as a host would.

#include "commands.h"

#include <krs/id3.h>
#include <krs/id3reader.h>
#include <krs/krs.h>
#include <krs/listinfo.h>
#include <krs/platform/file.h>
#include <krs/platform/text.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace krs;

namespace {

// One row per settable field. With `number` set, the value must parse as an integer and is stored
// as an int32; otherwise it is stored as UTF-16 text.
struct Field {
    std::string_view name;     // as typed after --set
    const char16_t* attribute;
    bool number;
};
constexpr Field kFields[] = {
    {"title", u"TitleName", false},   {"artist", u"ArtistName", false},
    {"album", u"AlbumName", false},   {"comment", u"Comment", false},
    {"genre", u"GenreName", false},   {"year", u"Year", true},
    {"track", u"TrackNumber", true},
};

// One reference to a library object, released when it goes.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    // The source is emptied, so the reference changes hands without an AddRef and is still
    // released exactly once.
    Ref(Ref&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    Ref& operator=(Ref&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_p = other.m_p;
            other.m_p = nullptr;
        }
        return *this;
    }
    ~Ref() { reset(); }
    void reset()
    {
        if (m_p)
            m_p->Release();
        m_p = nullptr;
    }
    // Forgets the pointer without releasing it. Used after a failed CreateObject or
    // QueryInterface, when no reference was handed over and whatever is in the slot must not be
    // released.
    void detach() { m_p = nullptr; }
    // Gives a library call the slot to fill; the reference it writes becomes this object's.
    // Anything held before is released first. The slot is untyped, so the interface asked for has
    // to be the one T names.
    void** out()
    {
        reset();
        return reinterpret_cast<void**>(&m_p);
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

// Works in two steps: the object is made as a plain CTarnBase, then asked for the interface. The
// first reference goes when `object` leaves scope, so the caller ends up with the only one made
// here. Either step failing gives an empty Ref, which callers must test.
template <class T>
Ref<T> create(Id8 classId, Id8 iid)
{
    Ref<CTarnBase> object;
    if (KRSGetInstanceW()->CreateObject(classId.first(), classId.second(), object.out()) < 0) {
        object.detach();
        return {};
    }
    Ref<T> result;
    if (object->QueryInterface(iid.first(), iid.second(), result.out()) < 0)
        result.detach();
    return result;
}

// Codes are compared as unsigned because failures are negative as int32_t: 0x80070002 arrives as
// -2147024894. A code not listed is printed in hex.
std::string describe(int32_t code)
{
    switch (static_cast<uint32_t>(code)) {
    case 0x80070002u: return "no such file";
    case 0x80070003u: return "no such folder";
    case 0x80070005u: return "access denied";
    case 0x80070020u: return "the file is in use";
    case 0x83EB0109u: return "a RIFF chunk it needs is missing";
    default: break;
    }
    char text[32];
    std::snprintf(text, sizeof text, "result 0x%08X", static_cast<unsigned>(code));
    return text;
}

// Prints the cause with the file's name and returns exit status 1, so the command can leave with
// `return fail(...)`.
class Failure {
public:
    explicit Failure(std::string file) : m_file(std::move(file)) {}
    int operator()(const std::string& cause) const
    {
        std::fprintf(stderr, "krs: %s: %s\n", m_file.c_str(), cause.c_str());
        return 1;
    }

private:
    std::string m_file;
};

// Asks twice: with a null buffer for the size in bytes, then for the text itself. An attribute
// that is missing or empty gives an empty string.
std::string text(CTarnAttribute& tags, const char16_t* name)
{
    uint32_t size = 0;
    if (tags.GetAttribute(name, kAttributeText, nullptr, &size) < 0 || size == 0)
        return {};
    // One unit more than reported, so a value that comes without a terminator still ends: 10 bytes
    // give 6 units, the last of them forced to zero below.
    std::vector<char16_t> buffer(size / 2 + 1, 0);
    if (tags.GetAttribute(name, kAttributeText, buffer.data(), &size) < 0)
        return {};
    buffer.back() = 0;
    return platform::toUtf8(buffer.data());  // ends at the first zero, as a host sees it
}

// Empty when the attribute cannot be read as a number, which callers can tell apart from a stored
// 0.
std::optional<int32_t> number(CTarnAttribute& tags, const char16_t* name)
{
    int32_t value = 0;
    uint32_t size = sizeof value;
    if (tags.GetAttribute(name, kAttributeInt32, &value, &size) < 0)
        return std::nullopt;
    return value;
}

// The whole text must be a number that fits: "12" gives 12, while "12a", " 12", "+5", an empty
// text and an overflowing value give nothing.
std::optional<int32_t> parseNumber(std::string_view text)
{
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The file opened through the reader that fits it: a RIFF form goes to the
// WAVE reader, anything else that looks like MPEG audio to the ID3 reader.
struct Opened {
    // After a successful open one of `wave` and `mpeg` is set, and the other functions choose the
    // reader by testing which. `tags` is the attribute interface of that same reader, and `result`
    // holds the cause when opening failed.
    Ref<CTarnWaveFileReader> wave;
    Ref<CTarnID3TAGFileReader> mpeg;
    Ref<CTarnAttribute> tags;
    int32_t result = kOk;
};

// Judges by a few bytes at each end of the file: "ID3" or a frame header at the start, or "TAG"
// 128 bytes before the end, where an ID3v1 tag sits. A file that cannot be opened or read counts
// as not MPEG.
bool looksLikeMpeg(const std::u16string& path)
{
    auto raw = create<CTarnFile>(Id8("TNRAFIL "), kIidFile);
    if (!raw)
        return false;
    raw->SetFileName(path.c_str());
    try {
        raw->Open(kOpenRead);
        uint8_t head[3] = {};
        const uint32_t got = raw->Read(head, 3);
        bool tagged = false;
        // A shorter file has no room for the tag, and the seek would land before its start.
        if (raw->GetSize() >= 128) {
            raw->Seek(-128, kSeekEnd);
            uint8_t tail[3] = {};
            tagged = raw->Read(tail, 3) == 3 && std::memcmp(tail, "TAG", 3) == 0;
        }
        raw->Close();
        // A frame header begins with eleven set bits: 0xFF, then a byte whose top three bits are
        // set. FF FB passes, FF 1B does not.
        return tagged || (got == 3 && (std::memcmp(head, "ID3", 3) == 0 ||
                                       (head[0] == 0xFF && (head[1] & 0xE0) == 0xE0)));
    } catch (const CTarnException&) {
        return false;
    }
}

// Tries the WAVE reader first. If that fails and the file does not look like MPEG either, its
// result is kept for the caller to report.
Opened open(const std::u16string& path)
{
    Opened opened;
    auto riff = create<CTarnRiffFile>(Id8("TNRFFIL "), Id8("TNRFFIL "));
    opened.wave = create<CTarnWaveFileReader>(kClassWaveFileReader, kClassWaveFileReader);
    if (!riff || !opened.wave) {
        opened.result = kFail;
        return opened;
    }
    riff->SetFileName(path.c_str());
    opened.result = opened.wave->ParseFile(riff.get());
    if (opened.result >= 0) {
        opened.wave->QueryInterface(kIidAttribute.first(), kIidAttribute.second(),
                                    opened.tags.out());
        return opened;
    }
    // Has to go before the MPEG attempt, since a set `wave` makes the rest of the code treat the
    // file as RIFF.
    opened.wave.reset();
    if (!looksLikeMpeg(path))
        return opened;
    auto raw = create<CTarnFile>(Id8("TNRAFIL "), kIidFile);
    opened.mpeg = create<CTarnID3TAGFileReader>(kClassId3FileReader, kClassId3FileReader);
    if (!raw || !opened.mpeg) {
        opened.result = kFail;
        return opened;
    }
    raw->SetFileName(path.c_str());
    // Parsing can fail by return value or by exception; both end up in `result`.
    try {
        opened.result = opened.mpeg->ParseFile(raw.get());
    } catch (const CTarnException& e) {
        opened.result = e.code;
    }
    if (opened.result >= 0 &&
        opened.mpeg->QueryInterface(kIidAttribute.first(), kIidAttribute.second(),
                                    opened.tags.out()) < 0) {
        opened.tags.detach();
        opened.result = kFail;
    }
    return opened;
}

std::string formatLine(Opened& opened)
{
    if (opened.mpeg)
        return "MPEG audio";
    const uint32_t form = opened.wave->GetFormType();
    char text[160];
    // Tested before the format is asked for, so an RMP3 form is named without its format fields.
    if (form == fourCC("RMP3"))
        return "RIFF RMP3 (MPEG audio)";
    const WAVEFORMATEX* format = opened.wave->GetFormat();
    if (!format)
        return "RIFF WAVE";
    std::snprintf(text, sizeof text, "RIFF WAVE, format tag 0x%04X, %u channels, %u Hz, %u bits",
                  format->wFormatTag, format->nChannels,
                  static_cast<unsigned>(format->nSamplesPerSec), format->wBitsPerSample);
    return text;
}

void show(Opened& opened, const std::string& file)
{
    CTarnAttribute& tags = *opened.tags;
    const int64_t dataSize = opened.wave ? opened.wave->GetSize() : opened.mpeg->GetSize();
    std::printf("file:      %s\n", file.c_str());
    std::printf("format:    %s\n", formatLine(opened).c_str());
    std::printf("data size: %lld\n", static_cast<long long>(dataSize));
    std::printf("title:     %s\n", text(tags, u"TitleName").c_str());
    std::printf("artist:    %s\n", text(tags, u"ArtistName").c_str());
    std::printf("album:     %s\n", text(tags, u"AlbumName").c_str());
    std::printf("comment:   %s\n", text(tags, u"Comment").c_str());
    const std::string genre = text(tags, u"GenreName");
    const auto code = number(tags, u"GenreCode");
    // The code is shown beside the name only when there is one and it is not the "no genre" value.
    if (code && *code != kNoGenre)
        std::printf("genre:     %s (%d)\n", genre.c_str(), *code);
    else
        std::printf("genre:     %s\n", genre.c_str());
    const auto year = number(tags, u"Year");
    // A stored 0 prints as blank, just like a missing year. The temporary string lives until
    // printf returns, so its c_str() is good for the call.
    std::printf("year:      %s\n", year && *year ? std::to_string(*year).c_str() : "");
    const auto track = number(tags, u"TrackNumber");
    std::printf("track:     %s\n", track && *track ? std::to_string(*track).c_str() : "");
}

// Sets one NAME=VALUE; an empty text on failure, else the cause.
std::string set(CTarnAttribute& tags, std::string_view assignment)
{
    // Splits at the first '=', so the value may hold more of them: "title=a=b" sets the title to
    // "a=b".
    const size_t equals = assignment.find('=');
    if (equals == std::string_view::npos)
        return "--set takes NAME=VALUE";
    const std::string_view name = assignment.substr(0, equals);
    const std::string_view value = assignment.substr(equals + 1);
    for (const Field& field : kFields) {
        if (field.name != name)
            continue;
        int32_t result;
        // A genre may be given either way: "genre=17" is stored as the number in GenreCode,
        // "genre=Rock" as text in GenreName.
        if (field.number || (name == "genre" && parseNumber(value))) {
            const auto parsed = parseNumber(value);
            if (!parsed)
                return std::string(name) + " takes a number";
            const char16_t* attribute = name == "genre" ? u"GenreCode" : field.attribute;
            result = tags.SetAttribute(attribute, kAttributeInt32, &*parsed, sizeof *parsed);
        } else {
            const std::u16string wide = platform::fromUtf8(value);
            // The size is in bytes and counts the terminating zero: "Abc" is passed as 8.
            result = tags.SetAttribute(field.attribute, kAttributeText, wide.c_str(),
                                       static_cast<uint32_t>((wide.size() + 1) * 2));
        }
        if (result < 0)
            return "this file cannot hold a " + std::string(name);
        return {};
    }
    return "unknown field '" + std::string(name) +
           "' (title, artist, album, comment, genre, year, track)";
}

// Marks the ID3v1 tag as edited, which is what lets the reader cut it off.
bool stripId3(Opened& opened)
{
    Ref<CTarnID3TAG> tag;
    // Both readers are cast to their common base so that one query serves either.
    CTarnBase* reader = opened.wave ? static_cast<CTarnBase*>(opened.wave.get())
                                    : static_cast<CTarnBase*>(opened.mpeg.get());
    if (reader->QueryInterface(Id8("TNID3   ").first(), Id8("TNID3   ").second(), tag.out()) < 0) {
        tag.detach();
        return false;
    }
    tag->Clear();
    // Four bytes: the dash and its terminating zero, two bytes each.
    tag->SetAttribute(u"TitleName", kAttributeText, u"-", 4);
    const int32_t result = opened.wave ? opened.wave->StripId3Tag() : opened.mpeg->StripId3Tag();
    return result >= 0;
}

}  // namespace

// Returns 0 when done, 1 when the file or the library fails, and 2 for a command line it cannot
// use.
int tagsCommand(const std::vector<std::string_view>& args)
{
    if (args.empty())
        return std::fprintf(stderr, "krs: tags takes a file name\n"), 2;
    const std::string file(args[0]);
    std::vector<std::string_view> sets;
    bool strip = false;
    for (size_t i = 1; i < args.size(); ++i) {
        // Takes every following argument up to the next one starting with "--", so `--set title=A
        // artist=B --strip-id3` yields two assignments. As the last argument, --set falls through
        // to the error below.
        if (args[i] == "--set" && i + 1 < args.size()) {
            while (i + 1 < args.size() && args[i + 1].substr(0, 2) != "--")
                sets.push_back(args[++i]);
        } else if (args[i] == "--strip-id3") {
            strip = true;
        } else {
            std::fprintf(stderr, "krs: unexpected argument '%.*s'\n",
                         static_cast<int>(args[i].size()), args[i].data());
            return 2;
        }
    }

    const Failure fail(file);
    if (KRSInitializeW(0, nullptr, 0, 0, nullptr) < 0)
        return fail("the library did not start");
    // Shuts the library down on every return from here on. It is declared before `opened`, so it
    // is destroyed after it, and the readers are released while the library is still running.
    struct Stop {
        ~Stop() { KRSUninitializeW(); }
    } stop;

    const std::u16string path = platform::fromUtf8(file);
    const auto facts = platform::fileFacts(path);
    if (!facts)
        return fail("no such file");
    if (facts->isFolder)
        return fail("is a folder");
    Opened opened = open(path);
    // Missing `tags` is the sign that opening failed. The missing-chunk result is worded as
    // "neither" here, because it is what is left when the file is not MPEG audio either.
    if (!opened.tags)
        return fail(opened.result < 0 && opened.result != static_cast<int32_t>(0x83EB0109)
                        ? describe(opened.result)
                        : "neither a RIFF WAVE file nor MPEG audio");
    if (sets.empty() && !strip) {
        show(opened, file);
        return 0;
    }
    // The first bad assignment ends the command before SaveTags is reached, even if earlier ones
    // were accepted.
    for (std::string_view assignment : sets) {
        const std::string cause = set(*opened.tags, assignment);
        if (!cause.empty())
            return fail(cause);
    }
    // Saving comes before stripping because stripId3 clears the ID3v1 tag. If the strip then
    // fails, the command returns 1 although the edits have already been saved.
    const int32_t saved = opened.wave ? opened.wave->SaveTags() : opened.mpeg->SaveTags();
    if (saved < 0)
        return fail("the tags could not be saved (" + describe(saved) +
                    "; a WAVE file's INFO list must be its last chunk)");
    if (strip && !stripId3(opened))
        return fail("it has no ID3v1 tag to strip");
    return 0;
}
