// krs tags: shows the tags of an audio file, and edits those of a WAVE file
// (its INFO list, wherever it lies) and of an MP3 file (its ID3v1 tag).
//
// Every --set is checked against what the file's tag can hold before
// anything is written, so an edit happens whole or not at all. Tags that the
// reader plug-ins show (ID3v2, FLAC and Ogg) are listed but not edited.

#include "cli.h"
#include "commands.h"
#include "errors.h"
#include "riff_tags.h"
#include "session.h"
#include "system.h"
#include "tag_text.h"

#include <krs/functions.h>
#include <krs/genre.h>
#include <krs/id3.h>
#include <krs/id3reader.h>
#include <krs/krs.h>
#include <krs/listinfo.h>
#include <krs/platform/codepage.h>
#include <krs/platform/text.h>
#include <krs/plugins/mp3_reader.h>
#include <krs/ref.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace krs;
using namespace krs::tool;

namespace {

enum class Field { Title, Artist, Album, Comment, Genre, Year, Track };

struct FieldName {
    std::string_view name;  // as typed after --set, and as shown
    Field field;
    const char16_t* attribute;
    uint32_t infoChunk;
};
constexpr FieldName kFields[] = {
    {"title", Field::Title, u"TitleName", fourCC("INAM")},
    {"artist", Field::Artist, u"ArtistName", fourCC("IART")},
    {"album", Field::Album, u"AlbumName", fourCC("IPRD")},
    {"comment", Field::Comment, u"Comment", fourCC("ICMT")},
    {"genre", Field::Genre, u"GenreName", fourCC("IGNR")},
    {"year", Field::Year, u"Year", fourCC("ICRD")},
    // INFO has no track number of the library's; "IPRT" is where ffmpeg
    // writes and reads one, and "ITRK" where some other taggers do.
    {"track", Field::Track, u"TrackNumber", fourCC("IPRT")},
};
constexpr uint32_t kInfoTrackOther = fourCC("ITRK");
constexpr uint32_t kInfoId3 = fourCC("IID3");

const FieldName& nameOf(Field field)
{
    for (const FieldName& name : kFields)
        if (name.field == field)
            return name;
    return kFields[0];
}

// What else an INFO list may hold, shown under a name a person knows.
struct OtherInfo {
    uint32_t chunk;
    const char* label;
};
constexpr OtherInfo kOtherInfo[] = {
    {fourCC("ICOP"), "copyright"}, {fourCC("ISFT"), "software"}, {fourCC("IENG"), "engineer"},
    {fourCC("ISRC"), "source"},    {fourCC("ILYC"), "lyrics"},   {fourCC("ITCH"), "technician"},
    {fourCC("ILNG"), "language"},  {fourCC("ISBJ"), "subject"},  {fourCC("IKEY"), "keywords"},
};

enum class Kind { Riff, Mpeg, Other };

struct Options {
    std::string file;
    std::vector<std::string_view> sets;
    bool strip = false;
    std::optional<uint32_t> codePage;  // --codepage
};

// One --set, checked: what goes into the tag.
struct Edit {
    Field field;
    bool clear = false;     // an empty value: the field goes
    std::u16string text;    // title to comment; the genre's name for INFO
    int32_t number = 0;     // year and track; the genre's code for ID3v1
};

// The encodings of this run.
struct Encodings {
    uint32_t info = kCodePageUtf8;
    uint32_t id3 = kCodePageLatin1;
    bool chosen = false;  // by --codepage: stored bytes are read as they are
};

std::string codePageText(uint32_t codePage)
{
    switch (codePage) {
    case kCodePageUtf8: return "UTF-8";
    case kCodePageLatin1: return "Latin-1";
    default: return "code page " + std::to_string(codePage);
    }
}

std::optional<int64_t> wholeNumber(std::string_view text)
{
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text[0] == '-' || text[0] == '+')
        return std::nullopt;
    return value;
}

Options parseOptions(std::vector<std::string_view> args)
{
    Options options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--set") {
            const size_t first = options.sets.size();
            while (i + 1 < args.size() && !args[i + 1].starts_with("--"))
                options.sets.push_back(args[++i]);
            if (options.sets.size() == first)
                throw UsageError("--set takes NAME=VALUE (title, artist, album, comment, genre, year or track)");
        } else if (arg == "--strip-id3") {
            options.strip = true;
        } else if (arg == "--codepage" || arg.starts_with("--codepage=")) {
            std::string_view value;
            if (arg == "--codepage") {
                if (i + 1 >= args.size())
                    throw UsageError("--codepage takes a code page number (65001 for UTF-8, 1252, 932, ...)");
                value = args[++i];
            } else {
                value = arg.substr(std::strlen("--codepage="));
            }
            const auto number = wholeNumber(value);
            if (!number || *number <= 0 || *number > 65535)
                throw UsageError("--codepage takes a code page number, not '" + std::string(value) + "'");
            options.codePage = static_cast<uint32_t>(*number);
        } else if (!arg.starts_with("--") && options.file.empty()) {
            options.file = std::string(arg);
        } else {
            throw UsageError("tags: unexpected argument '" + std::string(arg) + "'");
        }
    }
    if (options.file.empty())
        throw UsageError("tags takes a file name");
    return options;
}

std::u16string genreName(int32_t code)
{
    CTarnGenreManager* genres = KRSGetGenreManagerW();
    if (!genres || code < 0 || code > 255)
        return {};
    char16_t name[256] = {};
    genres->GetGenreName(code, name, 256);
    name[255] = 0;
    return name;
}

// The table's code for a name typed in any letter case; kNoGenre when none.
int32_t genreCodeOf(std::u16string_view name)
{
    auto lower = [](std::u16string_view text) {
        std::u16string out(text);
        for (char16_t& c : out)
            if (c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c - u'A' + u'a');
        return out;
    };
    const std::u16string wanted = lower(name);
    for (int32_t code = 0; code < 256; ++code) {
        const std::u16string known = genreName(code);
        if (!known.empty() && lower(known) == wanted)
            return code;
    }
    return kNoGenre;
}

std::string genreShown(std::u16string_view name, int32_t code)
{
    if (code == kNoGenre)
        return printable(name);
    if (name.empty())
        return "code " + std::to_string(code) + " (no name in the genre table)";
    return printable(name) + " (" + std::to_string(code) + ")";
}

[[noreturn]] void refuse(std::string_view assignment, const std::string& why)
{
    throw UsageError("--set " + std::string(assignment) + ": " + why);
}

Edit checkEdit(std::string_view assignment, Kind kind, const Encodings& encodings,
               std::vector<Field>& seen)
{
    const size_t equals = assignment.find('=');
    if (equals == std::string_view::npos)
        throw UsageError("--set takes NAME=VALUE, not '" + std::string(assignment) + "'");
    const std::string_view name = assignment.substr(0, equals);
    const std::string_view value = assignment.substr(equals + 1);
    const FieldName* known = nullptr;
    for (const FieldName& field : kFields)
        if (field.name == name)
            known = &field;
    if (!known)
        throw UsageError("--set: unknown field '" + std::string(name) +
                         "' (title, artist, album, comment, genre, year or track)");
    if (std::find(seen.begin(), seen.end(), known->field) != seen.end())
        throw UsageError("--set: " + std::string(name) + " is given twice");
    seen.push_back(known->field);
    if (!isUtf8(value))
        refuse(assignment, "the value is not UTF-8 text");

    Edit edit{known->field, false, {}, 0};
    if (value.empty()) {
        edit.clear = true;
        return edit;
    }
    const bool id3 = kind == Kind::Mpeg;
    const uint32_t codePage = id3 ? encodings.id3 : encodings.info;
    auto checkText = [&](std::u16string text) {
        if (!codePageHolds(codePage, text))
            refuse(assignment, std::string(id3 ? "ID3v1" : "INFO") + " text is written in " +
                                   codePageText(codePage) + ", which cannot hold this text" +
                                   " (--codepage N writes another code page)");
        return text;
    };
    switch (known->field) {
    case Field::Title:
    case Field::Artist:
    case Field::Album:
    case Field::Comment:
        edit.text = checkText(platform::fromUtf8(value));
        return edit;
    case Field::Genre: {
        int32_t code = kNoGenre;
        if (const auto number = wholeNumber(value)) {
            code = *number <= 255 ? static_cast<int32_t>(*number) : kNoGenre;
            if (genreName(code).empty())
                refuse(assignment, "no genre has that code (krs genres lists the codes 0 to 147)");
        } else {
            code = genreCodeOf(platform::fromUtf8(value));
            if (id3 && code == kNoGenre)
                refuse(assignment, "an ID3v1 tag holds only the genres of the genre table, and this "
                                   "is not one of them (krs genres lists them)");
        }
        edit.number = code;
        // INFO holds a genre as text: a known one in the table's spelling.
        if (!id3)
            edit.text = checkText(code != kNoGenre ? genreName(code) : platform::fromUtf8(value));
        return edit;
    }
    case Field::Year: {
        const auto year = wholeNumber(value);
        if (!year)
            refuse(assignment, "a year is a whole number, such as 1999");
        if (*year < 1 || *year > 9999)
            refuse(assignment, id3 ? "an ID3v1 tag holds a year of at most 4 digits (1 to 9999)"
                                   : "a year is a number from 1 to 9999");
        edit.number = static_cast<int32_t>(*year);
        return edit;
    }
    case Field::Track: {
        const auto track = wholeNumber(value);
        if (!track)
            refuse(assignment, "a track is a whole number, such as 3");
        if (id3 && (*track < 1 || *track > 255))
            refuse(assignment, "an ID3v1 tag holds track numbers 1 to 255");
        if (*track < 1 || *track > INT32_MAX)
            refuse(assignment, "a track number is a number from 1 on");
        edit.number = static_cast<int32_t>(*track);
        return edit;
    }
    }
    return edit;
}

std::optional<std::u16string> textAttribute(CTarnAttribute& tags, const char16_t* name)
{
    uint32_t size = 0;
    if (tags.GetAttribute(name, kAttributeText, nullptr, &size) < 0 || size < 2)
        return std::nullopt;
    std::vector<char16_t> buffer(size / 2 + 1, 0);
    if (tags.GetAttribute(name, kAttributeText, buffer.data(), &size) < 0)
        return std::nullopt;
    buffer.back() = 0;
    std::u16string text(buffer.data());
    if (text.empty())
        return std::nullopt;
    return text;
}

std::optional<int32_t> numberAttribute(CTarnAttribute& tags, const char16_t* name)
{
    int32_t value = 0;
    uint32_t size = sizeof value;
    if (tags.GetAttribute(name, kAttributeInt32, &value, &size) < 0)
        return std::nullopt;
    return value;
}

struct Line {
    std::string label;
    std::string value;
};

void printLine(const std::string& label, const std::string& value)
{
    std::printf("%-11s%s\n", (label + ":").c_str(), value.c_str());
}

void printBlock(const std::string& heading, const std::vector<Line>& lines)
{
    printLine("tags", heading);
    for (const Line& line : lines)
        printLine(line.label, line.value);
}

// The seven fields as a tag object (ID3v1) or a reader answers them; only
// those the tag has.
std::vector<Line> attributeLines(CTarnAttribute& tags)
{
    std::vector<Line> lines;
    for (const FieldName& field : kFields) {
        if (field.field == Field::Genre) {
            const auto code = numberAttribute(tags, u"GenreCode");
            const auto name = textAttribute(tags, u"GenreName");
            if ((code && *code != kNoGenre) || name)
                lines.push_back({"genre", genreShown(name.value_or(u""), code.value_or(kNoGenre))});
        } else if (field.field == Field::Year || field.field == Field::Track) {
            if (const auto number = numberAttribute(tags, field.attribute); number && *number > 0)
                lines.push_back({std::string(field.name), std::to_string(*number)});
        } else if (const auto text = textAttribute(tags, field.attribute)) {
            lines.push_back({std::string(field.name), printable(*text)});
        }
    }
    return lines;
}

std::vector<Line> infoLines(const std::vector<InfoItem>& items, const Encodings& encodings)
{
    auto decoded = [&](const InfoItem& item) {
        return decodeStored(encodings.info, item.bytes, !encodings.chosen);
    };
    auto find = [&](uint32_t id) -> const InfoItem* {
        for (const InfoItem& item : items)
            if (item.id == id)
                return &item;
        return nullptr;
    };
    std::vector<Line> lines;
    std::vector<uint32_t> shown{kInfoId3};  // the ID3 copy is binary, and repeats the list
    for (const FieldName& field : kFields) {
        const InfoItem* item = find(field.infoChunk);
        if (field.field == Field::Track && !item)
            item = find(kInfoTrackOther);
        shown.push_back(field.infoChunk);
        if (!item || decoded(*item).empty())
            continue;
        const std::u16string text = decoded(*item);
        if (field.field == Field::Genre) {
            CTarnGenreManager* genres = KRSGetGenreManagerW();
            lines.push_back({"genre", genreShown(text, genres ? genres->FindGenreCode(text.c_str()) : kNoGenre)});
        } else {
            lines.push_back({std::string(field.name), printable(text)});
        }
    }
    shown.push_back(kInfoTrackOther);
    for (const InfoItem& item : items) {
        if (std::find(shown.begin(), shown.end(), item.id) != shown.end() || decoded(item).empty())
            continue;
        std::string label;
        for (const OtherInfo& other : kOtherInfo)
            if (other.chunk == item.id)
                label = other.label;
        if (label.empty())
            for (int shift = 0; shift < 32; shift += 8) {
                const auto c = static_cast<char>((item.id >> shift) & 0xFF);
                label.push_back(c > 0x20 && c < 0x7F ? c : '?');
            }
        lines.push_back({label, printable(decoded(item))});
    }
    return lines;
}

uint16_t formatTag(const RiffLayout& layout)
{
    if (layout.format.size() < 2)
        return 0;
    return static_cast<uint16_t>(static_cast<uint8_t>(layout.format[0]) |
                                 static_cast<uint8_t>(layout.format[1]) << 8);
}

bool isMpegInRiff(const RiffLayout& layout)
{
    const uint16_t tag = formatTag(layout);
    return layout.form == fourCC("RMP3") || tag == 0x55 || tag == 0x50;
}

std::string riffFormatLine(const RiffLayout& layout)
{
    if (layout.form == fourCC("RMP3"))
        return "RIFF RMP3 (MPEG audio)";
    if (layout.format.size() < 16)
        return "RIFF WAVE";
    auto u16 = [&](size_t at) {
        return static_cast<unsigned>(static_cast<uint8_t>(layout.format[at]) |
                                     static_cast<uint8_t>(layout.format[at + 1]) << 8);
    };
    const unsigned rate = u16(4) | u16(6) << 16;
    char text[160];
    std::snprintf(text, sizeof text, "RIFF WAVE, format tag 0x%04X, %u channels, %u Hz, %u bits",
                  u16(0), u16(2), rate, u16(14));
    return text;
}

// A tag object holding an ID3v1 block, read in the ID3v1 encoding.
Ref<CTarnID3TAG> parseId3Block(const std::array<uint8_t, 128>& block, const Encodings& encodings)
{
    auto tag = create<CTarnID3TAG>(kClassId3Tag, kClassId3Tag);
    const AnsiCodePageScope scope(encodings.id3);
    if (tag && tag->ParseTag(block.data()) < 0)
        tag.reset();
    return tag;
}

int failed(const std::string& file, const std::string& cause)
{
    report(file + ": " + cause);
    return kExitFailed;
}

int showRiff(const Options& options, const RiffLayout& layout, const Encodings& encodings)
{
    printLine("file", options.file);
    printLine("format", riffFormatLine(layout));
    if (layout.data)
        printLine("data size", std::to_string(layout.chunks[*layout.data].size));
    if (!layout.damage.empty())
        printLine("note", layout.damage + ": its tags can be shown but not saved");
    std::string cause;
    const auto items = readInfoItems(options.file, layout, cause);
    if (!items) {
        printLine("note", cause);
    } else if (!layout.info) {
        printLine("tags", "no INFO list (--set adds one after the audio)");
    } else {
        printBlock(std::string("INFO list") +
                       (layout.data ? (layout.listBeforeData() ? " before the audio" : " after the audio") : ""),
                   infoLines(*items, encodings));
    }
    if (layout.trailingTag) {
        if (auto tag = parseId3Block(*layout.trailingTag, encodings)) {
            printBlock("ID3v1 tag after the RIFF form (--set edits the INFO list; --strip-id3 removes this)",
                       attributeLines(*tag.get()));
        }
    }
    return kExitOk;
}

// A list with the file's entries, edits applied through the library's
// attribute names (which convert text with the process's code page).
int32_t applyInfoEdits(CTarnListInfo& list, const std::vector<Edit>& edits)
{
    auto removeAll = [&](uint32_t chunk) {
        for (int32_t index = list.FindChunk(chunk); index >= 0; index = list.FindChunk(chunk))
            list.RemoveChunk(index);
    };
    auto setDigits = [&](uint32_t chunk, int32_t number) {
        std::string digits = std::to_string(number);
        digits.push_back('\0');
        return list.SetChunk(chunk, digits.data(), static_cast<uint32_t>(digits.size())) < 0 ? kFail : kOk;
    };
    for (const Edit& edit : edits) {
        const FieldName& name = nameOf(edit.field);
        if (edit.clear) {
            removeAll(name.infoChunk);
            if (edit.field == Field::Track)
                removeAll(kInfoTrackOther);
            continue;
        }
        int32_t result = kOk;
        switch (edit.field) {
        case Field::Year:
            // A plain year, not the library's "%04d-00-00", whose month 0 is
            // not a date for other readers.
            result = setDigits(name.infoChunk, edit.number);
            break;
        case Field::Track:
            result = setDigits(name.infoChunk, edit.number);
            if (result >= 0 && list.FindChunk(kInfoTrackOther) >= 0)
                result = setDigits(kInfoTrackOther, edit.number);
            break;
        default:
            result = list.SetAttribute(name.attribute, kAttributeText, edit.text.c_str(),
                                       static_cast<uint32_t>((edit.text.size() + 1) * 2));
            break;
        }
        if (result < 0)
            return result;
    }
    return kOk;
}

// Seeds a new INFO list from an ID3v1 tag after the form, as the library
// does for MPEG in RIFF, so that values the file showed stay in view.
void seedFromTag(CTarnListInfo& list, CTarnID3TAG& tag, const Encodings& encodings)
{
    std::vector<Edit> seeds;
    for (const FieldName& field : kFields) {
        Edit seed{field.field, false, {}, 0};
        if (field.field == Field::Genre) {
            const auto code = numberAttribute(tag, u"GenreCode");
            if (!code || *code == kNoGenre || genreName(*code).empty())
                continue;
            seed.text = genreName(*code);
        } else if (field.field == Field::Year || field.field == Field::Track) {
            const auto number = numberAttribute(tag, field.attribute);
            if (!number || *number <= 0)
                continue;
            seed.number = *number;
        } else {
            const auto text = textAttribute(tag, field.attribute);
            if (!text)
                continue;
            seed.text = *text;
        }
        if (codePageHolds(encodings.info, seed.text))
            seeds.push_back(seed);
    }
    applyInfoEdits(list, seeds);
}

// The "IID3" chunk of MPEG in RIFF: an ID3v1 block built from the list's
// values, as the library's WAVE file reader writes it.
std::optional<InfoItem> id3Copy(CTarnListInfo& list)
{
    auto tag = create<CTarnID3TAG>(kClassId3Tag, kClassId3Tag);
    if (!tag)
        return std::nullopt;
    for (const char16_t* name : {u"TitleName", u"ArtistName", u"AlbumName", u"Comment"})
        if (const auto text = textAttribute(list, name))
            tag->SetAttribute(name, kAttributeText, text->c_str(), static_cast<uint32_t>((text->size() + 1) * 2));
    if (const auto code = numberAttribute(list, u"GenreCode"); code && *code >= 0 && *code < 256)
        tag->SetAttribute(u"GenreCode", kAttributeInt32, &*code, sizeof *code);
    if (const auto year = numberAttribute(list, u"Year"); year && *year != 0)
        tag->SetAttribute(u"Year", kAttributeInt32, &*year, sizeof *year);
    std::string block(kId3v1Size, '\0');
    tag->BuildTag(reinterpret_cast<uint8_t*>(block.data()));
    return InfoItem{kInfoId3, block};
}

int editRiff(const Options& options, const RiffLayout& layout, const std::vector<Edit>& edits,
             const Encodings& encodings)
{
    if (!layout.damage.empty())
        return failed(options.file, layout.damage + ", so its tags are not saved");
    if (edits.empty()) {
        if (!layout.trailingTag) {
            std::printf("%s: has no ID3v1 tag; nothing changed\n", options.file.c_str());
            return kExitOk;
        }
        const auto cause = stripTrailingTag(options.file, layout);
        return cause ? failed(options.file, *cause) : kExitOk;
    }
    std::string cause;
    const auto items = readInfoItems(options.file, layout, cause);
    if (!items)
        return failed(options.file, cause);

    auto list = create<CTarnListInfo>(kClassListInfo, kClassListInfo);
    if (!list)
        return failed(options.file, "the library cannot make an INFO list");
    list->SetEditable(1);
    for (const InfoItem& item : *items) {
        const InfoEntry entry{item.id, static_cast<uint32_t>(item.bytes.size()),
                              reinterpret_cast<uint8_t*>(const_cast<char*>(item.bytes.data()))};
        list->AddChunk(&entry);
    }
    const AnsiCodePageScope scope(encodings.info);
    if (!layout.info && layout.trailingTag && !options.strip)
        if (auto tag = parseId3Block(*layout.trailingTag, encodings))
            seedFromTag(*list.get(), *tag.get(), encodings);
    if (applyInfoEdits(*list.get(), edits) < 0)
        return failed(options.file, "the INFO list did not take the edits");

    std::vector<InfoItem> edited;
    for (int32_t i = 0; i < list->GetChunkCount(); ++i) {
        const InfoEntry* entry = list->GetChunk(i);
        if (entry && entry->chunkId != kInfoId3)
            edited.push_back({entry->chunkId, std::string(reinterpret_cast<const char*>(entry->data), entry->size)});
    }
    if (isMpegInRiff(layout) && !buildInfoList(edited).empty())
        if (auto copy = id3Copy(*list.get()))
            edited.push_back(*copy);
    RiffSaveOptions save;
    save.stripTrailingTag = options.strip;
    if (const auto failure = saveInfoItems(options.file, layout, edited, save))
        return failed(options.file, *failure);
    return kExitOk;
}

struct MpegFile {
    Ref<CTarnID3TAGFileReader> reader;
    Ref<CTarnID3TAG> tag;
    bool hasTag = false;
};

std::optional<MpegFile> openMpeg(const std::u16string& path, std::string& cause)
{
    MpegFile opened;
    auto raw = create<CTarnFile>(kClassRawFile, kIidFile);
    opened.reader = create<CTarnID3TAGFileReader>(kClassId3FileReader, kClassId3FileReader);
    if (!raw || !opened.reader) {
        cause = "the library cannot open MPEG files";
        return std::nullopt;
    }
    raw->SetFileName(path.c_str());
    int32_t result = kFail;
    try {
        result = opened.reader->ParseFile(raw.get());
    } catch (const CTarnException& e) {
        result = e.code;
    }
    opened.tag = query<CTarnID3TAG>(opened.reader.get(), kClassId3Tag);
    if (result < 0 || !opened.tag) {
        cause = "cannot read it: " + describeResult(result < 0 ? result : kFail);
        return std::nullopt;
    }
    opened.hasTag = numberAttribute(*opened.tag.get(), u"InfoReaded").value_or(0) != 0;
    return opened;
}

// The tags a reader plug-in shows for the file; nothing when no reader
// takes it. With `classId` blank the reader is picked by the extension.
Ref<CTarnAttribute> readerTags(const std::u16string& path, Id8 classId, Ref<CTarnBase>& reader)
{
    auto functions = create<CTarnFunctions>(kClassFunctions, kClassFunctions);
    if (!functions)
        return {};
    void* out = nullptr;
    if (functions->CreateReader(path.c_str(), classId.first(), classId.second(), &out) < 0 || !out)
        return {};
    reader = Ref<CTarnBase>::adopt(static_cast<CTarnBase*>(out));
    return query<CTarnAttribute>(reader.get(), kIidAttribute);
}

bool startsWithId3v2(const std::string& file)
{
    std::ifstream in(pathOf(file), std::ios::binary);
    char head[3] = {};
    return in.read(head, 3) && std::memcmp(head, "ID3", 3) == 0;
}

int showMpeg(const Options& options, MpegFile& opened, const std::u16string& path, const Encodings& encodings)
{
    printLine("file", options.file);
    printLine("format", "MPEG audio");
    printLine("data size", std::to_string(opened.reader->GetSize()));
    std::vector<Line> v1;
    if (opened.hasTag)
        v1 = attributeLines(*opened.tag.get());
    printBlock(opened.hasTag ? "ID3v1 tag" : "no ID3v1 tag (--set adds one)", v1);
    if (!startsWithId3v2(options.file))
        return kExitOk;
    // The MP3 reader answers from the ID3v2 tag first and fills in from the
    // ID3v1 tag: what it shows beyond the ID3v1 lines is the ID3v2 tag's.
    Ref<CTarnBase> reader;
    const AnsiCodePageScope scope(encodings.id3);
    auto tags = readerTags(path, kClassMp3Reader, reader);
    if (!tags) {
        printLine("tags", "ID3v2 tag (shown only by the MP3 reader plug-in, which is not there)");
        return kExitOk;
    }
    std::vector<Line> v2;
    for (const Line& line : attributeLines(*tags.get())) {
        const bool inV1 = std::any_of(v1.begin(), v1.end(), [&](const Line& other) {
            return other.label == line.label && other.value == line.value;
        });
        if (!inV1)
            v2.push_back(line);
    }
    printBlock(v2.empty() ? "ID3v2 tag (shown, not edited): nothing beyond the ID3v1 tag"
                          : "ID3v2 tag (shown, not edited)",
               v2);
    return kExitOk;
}

int editMpeg(const Options& options, MpegFile& opened, const std::vector<Edit>& edits)
{
    CTarnID3TAG& tag = *opened.tag.get();
    if (options.strip) {
        if (!opened.hasTag) {
            std::printf("%s: has no ID3v1 tag; nothing changed\n", options.file.c_str());
            return kExitOk;
        }
        // The reader cuts only an edited tag off; the cut leaves the tag
        // object empty, so nothing of this edit is ever written.
        tag.Clear();
        tag.SetAttribute(u"TitleName", kAttributeText, u"-", 4);
        if (const int32_t result = opened.reader->StripId3Tag(); result < 0)
            return failed(options.file, "the ID3v1 tag could not be cut off: " + describeResult(result));
        return kExitOk;
    }
    for (const Edit& edit : edits) {
        const FieldName& name = nameOf(edit.field);
        switch (edit.field) {
        case Field::Genre: {
            const int32_t code = edit.clear ? kNoGenre : edit.number;
            tag.SetAttribute(u"GenreCode", kAttributeInt32, &code, sizeof code);
            break;
        }
        case Field::Year:
        case Field::Track: {
            const int32_t number = edit.clear ? 0 : edit.number;
            tag.SetAttribute(name.attribute, kAttributeInt32, &number, sizeof number);
            break;
        }
        default:
            tag.SetAttribute(name.attribute, kAttributeText, edit.text.c_str(),
                             static_cast<uint32_t>((edit.text.size() + 1) * 2));
            break;
        }
    }
    if (const int32_t result = opened.reader->SaveTags(); result < 0) {
        tag.Clear();  // so that letting the reader go does not try again
        return failed(options.file, "the ID3v1 tag could not be written: " + describeResult(result));
    }
    return kExitOk;
}

int showOther(const Options& options, const std::u16string& path, const Encodings& encodings)
{
    Ref<CTarnBase> reader;
    const AnsiCodePageScope scope(encodings.id3);
    auto tags = readerTags(path, kBlankId, reader);
    if (!tags)
        return failed(options.file, "neither a RIFF WAVE file nor MPEG audio, and no reader plug-in takes it");
    const std::string type = printable(textAttribute(*tags.get(), u"FormatType").value_or(u"audio"));
    const auto name = textAttribute(*tags.get(), u"FormatName");
    printLine("file", options.file);
    printLine("format", type + (name ? ", " + printable(*name) : ""));
    printBlock(type + " tags (shown, not edited)", attributeLines(*tags.get()));
    return kExitOk;
}

bool looksLikeMpeg(const std::string& file)
{
    std::ifstream in(pathOf(file), std::ios::binary);
    uint8_t head[3] = {};
    if (!in.read(reinterpret_cast<char*>(head), 3))
        return false;
    if (std::memcmp(head, "ID3", 3) == 0 || (head[0] == 0xFF && (head[1] & 0xE0) == 0xE0))
        return true;
    char tail[3] = {};
    return in.seekg(-128, std::ios::end) && in.read(tail, 3) && std::memcmp(tail, "TAG", 3) == 0;
}

int run(const Options& options, const CommonOptions& common)
{
    Session session(common);
    if (!session.ok())
        return kExitFailed;

    Encodings encodings;
    if (options.codePage) {
        if (!platform::setAnsiCodePage(*options.codePage))
            throw UsageError("--codepage " + std::to_string(*options.codePage) +
                             " is not a code page this system converts");
        encodings.info = encodings.id3 = *options.codePage;
        encodings.chosen = true;
    } else {
        encodings.info = localeCodePage();
        if (!platform::setAnsiCodePage(encodings.info))
            encodings.info = kCodePageUtf8;
        if (!platform::setAnsiCodePage(encodings.id3))
            encodings.id3 = platform::kCodePageWestern;
    }

    std::string cause;
    const auto layout = readRiffLayout(options.file, cause);
    if (!layout && !cause.empty())
        return failed(options.file, cause);
    const std::u16string path = platform::fileNameFromUtf8(options.file);
    const Kind kind = layout ? Kind::Riff : looksLikeMpeg(options.file) ? Kind::Mpeg : Kind::Other;
    const bool editing = options.strip || !options.sets.empty();
    if (editing && kind == Kind::Other)
        throw UsageError("krs tags edits the INFO list of WAVE files and the ID3v1 tag of MP3 files; "
                         "the tags of '" + options.file + "' are shown, not edited");
    if (kind == Kind::Mpeg && options.strip && !options.sets.empty())
        throw UsageError("--strip-id3 removes the ID3v1 tag that --set would write: give one of them");
    std::vector<Edit> edits;
    std::vector<Field> seen;
    for (std::string_view assignment : options.sets)
        edits.push_back(checkEdit(assignment, kind, encodings, seen));

    switch (kind) {
    case Kind::Riff:
        return editing ? editRiff(options, *layout, edits, encodings) : showRiff(options, *layout, encodings);
    case Kind::Mpeg: {
        const AnsiCodePageScope scope(encodings.id3);
        auto opened = openMpeg(path, cause);
        if (!opened)
            return failed(options.file, cause);
        return editing ? editMpeg(options, *opened, edits) : showMpeg(options, *opened, path, encodings);
    }
    case Kind::Other:
        return showOther(options, path, encodings);
    }
    return kExitFailed;
}

}  // namespace

int tagsCommand(const CommonOptions& given, const std::vector<std::string_view>& args)
{
    try {
        // The options every command takes may also follow the name here,
        // where the shared parser leaves them to this command.
        CommonOptions common = given;
        std::vector<std::string_view> rest;
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string_view arg = args[i];
            if (arg == "--quiet") {
                common.quiet = true;
            } else if (arg == "--no-default-plugins") {
                common.noDefaultPlugins = true;
            } else if (arg == "--plugins") {
                if (i + 1 >= args.size())
                    throw UsageError("--plugins takes a folder");
                common.pluginFolders.emplace_back(args[++i]);
            } else if (arg.starts_with("--plugins=")) {
                common.pluginFolders.emplace_back(arg.substr(std::strlen("--plugins=")));
            } else {
                rest.push_back(arg);
            }
        }
        return run(parseOptions(rest), common);
    } catch (const UsageError& error) {
        return fail(error.what());
    }
}
