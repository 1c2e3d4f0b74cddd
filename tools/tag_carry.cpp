#include "tag_carry.h"

#include "errors.h"
#include "tag_text.h"

#include <krs/file.h>
#include <krs/genre.h>
#include <krs/id8.h>
#include <krs/platform/codepage.h>
#include <krs/platform/text.h>
#include <krs/plugins/wave_writer.h>
#include <krs/ref.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <tuple>

namespace krs::tool {

namespace pf = krs::platform;

namespace {

static_assert(kMaxCarriedChunk == kWaveExtraChunkLimit);

constexpr uint32_t kBext = fourCC("bext");
constexpr uint32_t kInfoId3 = fourCC("IID3");
constexpr uint32_t kTrackOther = fourCC("ITRK");

// Where krs tags keeps each field in an INFO list.
struct InfoText {
    std::optional<std::u16string> TagFields::*field;
    uint32_t chunk;
    const char* name;
};
constexpr InfoText kInfoTexts[] = {
    {&TagFields::title, fourCC("INAM"), "title"},         {&TagFields::artist, fourCC("IART"), "artist"},
    {&TagFields::album, fourCC("IPRD"), "album"},         {&TagFields::comment, fourCC("ICMT"), "comment"},
    {&TagFields::genre, fourCC("IGNR"), "genre"},         {&TagFields::copyright, fourCC("ICOP"), "copyright"},
    {&TagFields::software, fourCC("ISFT"), "software"},
};
constexpr uint32_t kDate = fourCC("ICRD");
constexpr uint32_t kTrack = fourCC("IPRT");

// The same fields under the names of the library's attributes.
struct NamedText {
    std::optional<std::u16string> TagFields::*field;
    const char16_t* attribute;
    const char* name;
};
constexpr NamedText kNamedTexts[] = {
    {&TagFields::title, u"TitleName", "title"},      {&TagFields::artist, u"ArtistName", "artist"},
    {&TagFields::album, u"AlbumName", "album"},      {&TagFields::comment, u"Comment", "comment"},
    {&TagFields::genre, u"GenreName", "genre"},      {&TagFields::date, u"CreationDate", "date"},
    {&TagFields::copyright, u"TagCopyright", "copyright"}, {&TagFields::software, u"Software", "software"},
};

std::string le32Bytes(uint32_t value)
{
    std::string out;
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    return out;
}

std::optional<std::u16string> textAttribute(CTarnAttribute& tags, const char16_t* name)
{
    uint32_t size = 0;
    if (tags.GetAttribute(name, kAttributeText, nullptr, &size) < 0 || size < 2 || size > (1u << 20))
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

std::optional<int32_t> positiveAttribute(CTarnAttribute& tags, const char16_t* name)
{
    int32_t value = 0;
    uint32_t size = sizeof value;
    if (tags.GetAttribute(name, kAttributeInt32, &value, &size) < 0 || value <= 0)
        return std::nullopt;
    return value;
}

// The leading decimal digits of a text, as a number from 1 up.
std::optional<int32_t> leadingNumber(std::u16string_view text)
{
    std::string digits;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9' || digits.size() >= 9)
            break;
        digits.push_back(static_cast<char>(c));
    }
    int32_t value = 0;
    if (digits.empty() || std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc() ||
        value <= 0)
        return std::nullopt;
    return value;
}

bool allDigits(std::u16string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

TagFields fieldsOfReader(CTarnAttribute& tags)
{
    TagFields f;
    for (const NamedText& text : kNamedTexts)
        f.*text.field = textAttribute(tags, text.attribute);
    if (!f.genre) {
        // An ID3v1 tag holds a code of the genre table.
        int32_t code = kNoGenre;
        uint32_t size = sizeof code;
        CTarnGenreManager* genres = KRSGetGenreManagerW();
        if (genres && tags.GetAttribute(u"GenreCode", kAttributeInt32, &code, &size) >= 0 && code >= 0 &&
            code != kNoGenre) {
            char16_t name[128] = {};
            genres->GetGenreName(code, name, 128);
            if (name[0])
                f.genre = std::u16string(name);
        }
    }
    f.year = positiveAttribute(tags, u"Year");
    f.track = positiveAttribute(tags, u"TrackNumber");
    // A date that is only a year says no more than the year does.
    if (f.date && allDigits(*f.date))
        f.date.reset();
    return f;
}

// The body of one chunk, read through the library's file object (its names
// and 64-bit positions serve every system alike).
std::optional<std::string> chunkBody(const std::string& path, const RiffChunk& chunk)
{
    auto file = create<CTarnFile>(kClassRawFile, kIidFile);
    if (!file)
        return std::nullopt;
    std::string body(chunk.size, '\0');
    try {
        const std::u16string name = pf::fileNameFromUtf8(path);
        file->SetFileName(name.c_str());
        file->Open(kOpenRead);
        const bool placed = file->Seek(static_cast<int64_t>(chunk.dataOffset()), kSeekStart) ==
                            static_cast<int64_t>(chunk.dataOffset());
        const uint32_t got = placed ? file->Read(body.data(), chunk.size) : 0;
        file->Close();
        if (got != chunk.size)
            return std::nullopt;
    } catch (const CTarnException&) {
        return std::nullopt;
    }
    return body;
}

std::u16string decimal(int32_t value)
{
    return pf::fromUtf8(std::to_string(value));
}

std::string terminated(std::string bytes)
{
    bytes.push_back('\0');
    return bytes;
}

}  // namespace

SourceTags readSourceTags(const std::string& path, CTarnBase* reader, std::vector<std::string>& notes)
{
    SourceTags tags;
    std::string cause;
    if (const auto layout = readRiffLayout(path, cause)) {
        if (layout->info) {
            if (auto items = readInfoItems(path, *layout, cause))
                tags.info = std::move(*items);
            else
                notes.push_back("the tags are left out: " + cause);
        }
        for (const RiffChunk& chunk : layout->chunks) {
            if (chunk.id != kBext)
                continue;
            if (chunk.size > kMaxCarriedChunk)
                notes.push_back("the bext chunk is left out: it is larger than 16 MiB");
            else if (auto body = chunkBody(path, chunk))
                tags.bext = std::move(*body);
            else
                notes.push_back("the bext chunk is left out: it cannot be read");
            break;
        }
        // A list is the file's whole tag; without one the reader may still
        // know an ID3v1 tag after MPEG audio in RIFF.
        if (tags.info)
            return tags;
    }
    if (auto attributes = query<CTarnAttribute>(reader, kIidAttribute))
        tags.fields = fieldsOfReader(*attributes.get());
    return tags;
}

std::vector<InfoItem> infoItemsOf(const TagFields& fields, uint32_t codePage, std::vector<std::string>& notes)
{
    std::vector<InfoItem> items;
    std::vector<std::string> unheld;
    auto add = [&](uint32_t chunk, const std::u16string& text, const char* name) {
        if (!codePageHolds(codePage, text)) {
            unheld.emplace_back(name);
            return;
        }
        items.push_back({chunk, terminated(pf::utf16ToCodePage(codePage, text))});
    };
    for (const InfoText& text : kInfoTexts)
        if (const auto& value = fields.*text.field)
            add(text.chunk, *value, text.name);
    if (fields.date)
        add(kDate, *fields.date, "date");
    else if (fields.year)
        add(kDate, decimal(*fields.year), "year");
    if (fields.track)
        add(kTrack, decimal(*fields.track), "track");
    if (!unheld.empty())
        notes.push_back("the " + listed(unheld) + " left out of the INFO list: " +
                        (codePage == kCodePageUtf8 ? std::string("UTF-8") : "code page " + std::to_string(codePage)) +
                        ", the locale's encoding, cannot hold " + (unheld.size() == 1 ? "it" : "them"));
    return items;
}

TagFields fieldsOf(const std::vector<InfoItem>& items, uint32_t codePage)
{
    TagFields f;
    auto find = [&](uint32_t chunk) -> std::optional<std::u16string> {
        for (const InfoItem& item : items) {
            if (item.id != chunk)
                continue;
            std::u16string text = decodeStored(codePage, item.bytes, true);
            if (!text.empty())
                return text;
        }
        return std::nullopt;
    };
    for (const InfoText& text : kInfoTexts)
        f.*text.field = find(text.chunk);
    if (const auto date = find(kDate)) {
        f.year = leadingNumber(*date);
        if (!allDigits(*date))
            f.date = date;
    }
    if (const auto track = find(kTrack))
        f.track = leadingNumber(*track);
    else if (const auto other = find(kTrackOther))
        f.track = leadingNumber(*other);
    return f;
}

void giveTags(const SourceTags& tags, CTarnBase* writer, uint32_t infoCodePage, std::vector<std::string>& notes)
{
    if (tags.empty())
        return;
    auto attributes = query<CTarnAttribute>(writer, kIidAttribute);
    if (!attributes) {
        notes.push_back("the tags are left out: this output's writer takes none");
        return;
    }
    auto stream = query<CTarnStream>(writer, kIidStream);
    const bool wave = stream && Id8::fromValue(stream->GetClassId()) == kClassWaveWriter;
    if (wave) {
        std::vector<InfoItem> items = tags.info ? *tags.info : infoItemsOf(tags.fields, infoCodePage, notes);
        std::vector<std::string> refused;
        for (const InfoItem& item : items) {
            // The ID3v1 copy belongs to MPEG audio in RIFF; the output holds
            // PCM, and the writer keeps the list itself.
            if (item.id == kInfoId3)
                continue;
            const std::string entry = le32Bytes(item.id) + item.bytes;
            if (attributes->SetAttribute(u"InfoChunk", kAttributeBytes, entry.data(),
                                         static_cast<uint32_t>(entry.size())) < 0)
                refused.push_back(chunkName(item.id));
        }
        if (!refused.empty())
            notes.push_back("the INFO " + std::string(refused.size() == 1 ? "entry " : "entries ") + listed(refused) +
                            " left out: the WAVE writer does not take " + (refused.size() == 1 ? "it" : "them"));
        if (tags.bext) {
            const std::string chunk = le32Bytes(kBext) + *tags.bext;
            if (attributes->SetAttribute(u"ExtraChunk", kAttributeBytes, chunk.data(),
                                         static_cast<uint32_t>(chunk.size())) < 0)
                notes.push_back("the bext chunk is left out: the WAVE writer does not take it");
        }
        return;
    }
    const TagFields fields = tags.info ? fieldsOf(*tags.info, infoCodePage) : tags.fields;
    std::vector<std::string> refused;
    for (const NamedText& text : kNamedTexts) {
        const auto& value = fields.*text.field;
        if (value && attributes->SetAttribute(text.attribute, kAttributeText, value->c_str(),
                                              static_cast<uint32_t>((value->size() + 1) * 2)) < 0)
            refused.emplace_back(text.name);
    }
    for (const auto& [value, attribute, name] :
         {std::tuple{fields.year, u"Year", "year"}, std::tuple{fields.track, u"TrackNumber", "track"}}) {
        if (value && attributes->SetAttribute(attribute, kAttributeInt32, &*value, sizeof *value) < 0)
            refused.emplace_back(name);
    }
    if (!refused.empty())
        notes.push_back("the " + listed(refused) + " left out: this output's writer does not take " +
                        (refused.size() == 1 ? "it" : "them"));
    if (tags.bext)
        notes.push_back("the bext chunk is left out: only a WAVE output holds it");
}

void rescaleTimeReference(std::string& bext, uint32_t fromRate, uint32_t toRate)
{
    // Description, originator, its reference, date and time come first.
    constexpr size_t kAt = 256 + 32 + 32 + 10 + 8;
    if (bext.size() < kAt + 8 || fromRate == 0 || fromRate == toRate)
        return;
    uint64_t samples = 0;
    for (int i = 7; i >= 0; --i)
        samples = samples << 8 | static_cast<uint8_t>(bext[kAt + i]);
    const uint64_t whole = samples / fromRate, part = samples % fromRate;
    if (toRate && whole > (UINT64_MAX - toRate) / toRate)
        return;
    const uint64_t scaled = whole * toRate + (part * toRate + fromRate / 2) / fromRate;
    for (int i = 0; i < 8; ++i)
        bext[kAt + i] = static_cast<char>((scaled >> (8 * i)) & 0xFF);
}

uint32_t infoCodePageOfLocale()
{
    const uint32_t previous = pf::ansiCodePage();
    const uint32_t wanted = localeCodePage();
    const bool converts = pf::setAnsiCodePage(wanted);
    pf::setAnsiCodePage(previous);
    return converts ? wanted : kCodePageUtf8;
}

void selectId3CodePage()
{
    if (!pf::setAnsiCodePage(kCodePageLatin1))
        pf::setAnsiCodePage(pf::kCodePageWestern);
}

}  // namespace krs::tool
