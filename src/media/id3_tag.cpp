#include "media/id3_tag.h"

#include "core/library.h"

#include <krs/guard.h>
#include <krs/genre.h>
#include <krs/platform/codepage.h>
#include <krs/platform/text.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace krs {

namespace {

constexpr uint32_t kFieldLength = 30;
// Byte offsets into the block: the title takes 3 to 32, the artist 33 to 62, the album 63 to 92,
// the year 93 to 96 and the comment 97 to 126.
constexpr size_t kTitleAt = 3, kArtistAt = 33, kAlbumAt = 63, kYearAt = 93, kCommentAt = 97;
// The mark and the track number take over the last two bytes of the comment: 97 + 28 = 125.
constexpr size_t kTrackMarkAt = 125, kTrackAt = 126, kGenreAt = 127;
constexpr uint32_t kGenreNameCapacity = 1024;

bool hasTrack(const uint8_t* block)
{
    // A zero at 125 followed by a non-zero byte means a track number, so 0, 7 is track 7. A
    // comment that uses all 30 bytes has a non-zero byte at 125 and gives no track.
    return block[kTrackMarkAt] == 0 && block[kTrackAt] != 0;
}

std::u16string genreName(int32_t code)
{
    CTarnGenreManager* genres = library::genreManager();
    if (!genres)
        return {};
    std::vector<char16_t> buffer(kGenreNameCapacity, u'\0');
    genres->GetGenreName(code, buffer.data(), kGenreNameCapacity);
    // Guarantees an end for the string built below, even if the name filled the buffer.
    buffer.back() = u'\0';
    return std::u16string(buffer.data());
}

int32_t genreCode(const char16_t* name)
{
    CTarnGenreManager* genres = library::genreManager();
    return genres ? genres->FindGenreCode(name) : kNoGenre;
}

// Text out by the attribute rule: a size of 0 asks for the size; otherwise
// at most size / 2 characters, zero-filled behind a shorter text.
int32_t giveText(const std::u16string& text, void* data, uint32_t* byteSize)
{
    if (!byteSize)
        return kFail;
    // The size includes the closing zero: for "Abc" it is 2 * 3 + 2 = 8 bytes.
    if (*byteSize == 0) {
        *byteSize = static_cast<uint32_t>(2 * text.size() + 2);
        return kOk;
    }
    if (!data)
        return kFail;
    // An odd size is rounded down. "Abc" into 8 bytes gets its closing zero; into 6 or fewer it
    // gets none, and 4 bytes hold just "Ab".
    const size_t room = *byteSize / 2;
    const size_t copied = std::min(room, text.size());
    auto* out = static_cast<char*>(data);
    std::memcpy(out, text.data(), 2 * copied);
    std::memset(out + 2 * copied, 0, 2 * (room - copied));
    return kOk;
}

int32_t giveNumber(int32_t value, void* data)
{
    if (!data)
        return kFail;
    // Copied as bytes, because the caller's pointer need not be aligned for an int32_t.
    std::memcpy(data, &value, sizeof value);
    return kOk;
}

std::optional<int32_t> takeNumber(const void* data)
{
    if (!data)
        return std::nullopt;
    int32_t value = 0;
    std::memcpy(&value, data, sizeof value);
    return value;
}

}  // namespace

std::u16string id3FieldToText(const uint8_t* field, size_t length)
{
    // The text ends at the first zero byte or, in a full field, at the field's length.
    std::string bytes(reinterpret_cast<const char*>(field),
                      std::find(field, field + length, uint8_t{0}) - field);
    for (char& c : bytes) {
        // Compared as unsigned, since bytes from 0x80 up may be negative as char and would be
        // blanked too. Done before the trimming, so control bytes at the end are dropped like
        // spaces.
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    }
    // Walk forward by characters: only a whole single-byte space counts as
    // trailing, never the trail byte of a double-byte character.
    const uint32_t codePage = platform::ansiCodePage();
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    // Marks the end of the last character that is not a space. Inner spaces survive, and a field
    // of spaces alone gives an empty text.
    const char* keep = begin;
    for (const char* p = begin; p < end;) {
        const char* const next = platform::nextCharacter(codePage, p, end);
        if (!(next == p + 1 && *p == ' '))
            keep = next;
        p = next;
    }
    return platform::ansiToUtf16(std::string_view(begin, static_cast<size_t>(keep - begin)));
}

namespace {

// The end of the character that starts at p. UTF-8 needs its own step: the
// platform's stepping knows only the double-byte pages, and a cut inside a
// UTF-8 sequence leaves bytes no reader can decode.
const char* characterEnd(uint32_t codePage, const char* p, const char* end)
{
    if (codePage != platform::kCodePageUtf8)
        return platform::nextCharacter(codePage, p, end);
    const auto lead = static_cast<uint8_t>(*p);
    const int trail = (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : 0;
    const char* next = p + 1;
    for (int k = 0; k < trail && next < end && (static_cast<uint8_t>(*next) & 0xC0) == 0x80; ++k)
        ++next;
    return next;
}

}  // namespace

void id3TextToField(std::u16string_view text, uint8_t* field, size_t length)
{
    std::memset(field, 0, length);
    const std::string bytes = platform::utf16ToAnsi(text);
    // The field takes whole characters only: one whose last byte would lie
    // past the field (a double-byte pair whose lead byte is the field's
    // last, a UTF-8 sequence) is left out, and the field ends in zeros.
    const uint32_t codePage = platform::ansiCodePage();
    const char* const begin = bytes.data();
    const char* const end = begin + std::min(bytes.size(), bytes.find('\0'));
    size_t upTo = 0;
    for (const char* p = begin; p < end;) {
        const char* const next = characterEnd(codePage, p, end);
        if (static_cast<size_t>(next - begin) > length)
            break;
        upTo = static_cast<size_t>(next - begin);
        p = next;
    }
    std::memcpy(field, bytes.data(), upTo);
    for (size_t i = 0; i < upTo; ++i) {
        if (field[i] < 0x20)
            field[i] = ' ';
    }
}

uint32_t CTarnID3TAGImpl::Release() noexcept { return m_refs.releaseOf(this); }

int32_t CTarnID3TAGImpl::QueryInterface(uint32_t first, uint32_t second, void** out) noexcept
{
    const Id8 id = Id8::fromWords(first, second);
    if (id != kClassId3Tag && id != kIidAttribute)
        return kNoInterface;
    *out = static_cast<CTarnID3TAG*>(this);
    AddRef();
    return kOk;
}

std::u16string* CTarnID3TAGImpl::textOf(std::u16string_view name)
{
    if (name == u"TitleName")
        return &m_title;
    if (name == u"ArtistName")
        return &m_artist;
    if (name == u"AlbumName")
        return &m_album;
    if (name == u"Comment")
        return &m_comment;
    // Null also for "GenreName", which has no stored text and is handled by the callers.
    return nullptr;
}

int32_t CTarnID3TAGImpl::SetAttribute(const char16_t* name, uint32_t type, const void* data,
                                      uint32_t) noexcept
{
    return guarded([&]() -> int32_t {
        if (!name || !data)
            return kFail;
        const std::u16string_view key(name);
        if (std::u16string* text = textOf(key)) {
            if (type != kAttributeText)
                return kFail;
            const auto* value = static_cast<const char16_t*>(data);
            if (*text != value) {
                *text = value;
                m_modified = 1;
            }
            return kOk;
        }
        int32_t* number = nullptr;
        int32_t value = 0;
        if (key == u"GenreName") {
            if (type != kAttributeText)
                return kFail;
            number = &m_genre;
            value = genreCode(static_cast<const char16_t*>(data));
        } else {
            if (key == u"GenreCode")
                number = &m_genre;
            else if (key == u"Year")
                number = &m_year;
            else if (key == u"TrackNumber")
                number = &m_track;
            if (!number || type != kAttributeInt32)
                return kFail;
            value = *takeNumber(data);
        }
        if (*number != value) {
            *number = value;
            m_modified = 1;
        }
        return kOk;
    });
}

int32_t CTarnID3TAGImpl::GetAttribute(const char16_t* name, uint32_t type, void* data,
                                      uint32_t* byteSize) noexcept
{
    return guarded([&]() -> int32_t {
        if (!name)
            return kFail;
        const std::u16string_view key(name);
        const std::u16string* text = textOf(key);
        if (text || key == u"GenreName") {
            if (type == kAttributeInt32)
                return giveNumber(static_cast<int32_t>(kFieldLength), data);
            if (type != kAttributeText)
                return kFail;
            return text ? giveText(*text, data, byteSize) : giveText(genreName(m_genre), data, byteSize);
        }
        if (type != kAttributeInt32)
            return kFail;
        if (key == u"GenreCode")
            return giveNumber(m_genre, data);
        if (key == u"Year")
            return giveNumber(m_year, data);
        if (key == u"TrackNumber")
            return giveNumber(m_track, data);
        if (key == u"InfoEditable")
            return giveNumber(1, data);
        if (key == u"InfoReaded")
            return giveNumber(m_read, data);
        return kFail;
    });
}

int32_t CTarnID3TAGImpl::ParseTag(const uint8_t* block) noexcept
{
    if (!block || std::memcmp(block, "TAG", 3) != 0)
        return kFail;
    // The texts are made before anything changes: a block whose texts
    // cannot be held leaves the tag as it was.
    const bool track = hasTrack(block);
    std::u16string texts[4];
    const int32_t made = guarded([&] {
        texts[0] = id3FieldToText(block + kTitleAt, kFieldLength);
        texts[1] = id3FieldToText(block + kArtistAt, kFieldLength);
        texts[2] = id3FieldToText(block + kAlbumAt, kFieldLength);
        texts[3] = id3FieldToText(block + kCommentAt, track ? kFieldLength - 2 : kFieldLength);
    });
    if (made < 0)
        return made;
    Clear();
    m_title.swap(texts[0]);
    m_artist.swap(texts[1]);
    m_album.swap(texts[2]);
    m_comment.swap(texts[3]);
    m_track = track ? block[kTrackAt] : 0;
    char year[5] = {};
    std::memcpy(year, block + kYearAt, 4);
    m_year = std::atoi(year);
    m_genre = block[kGenreAt];
    m_read = 1;
    return kOk;
}

int32_t CTarnID3TAGImpl::BuildTag(uint8_t* block) noexcept
{
    return guarded([&]() -> int32_t {
        if (!block)
            return kFail;
        std::memset(block, 0, kId3v1Size);
        std::memcpy(block, "TAG", 3);
        id3TextToField(m_title, block + kTitleAt, kFieldLength);
        id3TextToField(m_artist, block + kArtistAt, kFieldLength);
        id3TextToField(m_album, block + kAlbumAt, kFieldLength);
        id3TextToField(m_comment, block + kCommentAt, m_track != 0 ? kFieldLength - 2 : kFieldLength);
        if (m_track != 0) {
            block[kTrackMarkAt] = 0;
            block[kTrackAt] = static_cast<uint8_t>(m_track);
        }
        block[kGenreAt] = static_cast<uint8_t>(m_genre);
        if (m_year >= 1) {
            const std::string digits = std::to_string(m_year % 10000);
            std::memcpy(block + kYearAt, digits.data(), digits.size());
        }
        return kOk;
    });
}

int32_t CTarnID3TAGImpl::CompareTag(CTarnID3TAG* other) noexcept
{
    return guarded(-1, [&]() -> int32_t {
        if (!other)
            return -1;
        if (other == this)
            return 0;
        // Through the other's attributes, so that any tag object compares.
        auto textOfOther = [other](const char16_t* name) -> std::optional<std::u16string> {
            uint32_t size = 0;
            if (other->GetAttribute(name, kAttributeText, nullptr, &size) < 0 || size < 2)
                return std::nullopt;
            std::u16string text(size / 2, u'\0');
            if (other->GetAttribute(name, kAttributeText, text.data(), &size) < 0)
                return std::nullopt;
            text.resize(std::u16string_view(text.c_str()).size());
            return text;
        };
        auto numberOfOther = [other](const char16_t* name) -> std::optional<int32_t> {
            int32_t value = 0;
            uint32_t size = sizeof value;
            if (other->GetAttribute(name, kAttributeInt32, &value, &size) < 0)
                return std::nullopt;
            return value;
        };
        if (textOfOther(u"TitleName") != m_title || textOfOther(u"AlbumName") != m_album ||
            textOfOther(u"ArtistName") != m_artist || textOfOther(u"Comment") != m_comment ||
            numberOfOther(u"TrackNumber") != m_track || numberOfOther(u"GenreCode") != m_genre ||
            numberOfOther(u"Year") != m_year)
            return -1;
        return 0;
    });
}

int32_t CTarnID3TAGImpl::Clear() noexcept
{
    m_title.clear();
    m_artist.clear();
    m_album.clear();
    m_comment.clear();
    m_track = 0;
    m_genre = kNoGenre;
    m_year = 0;
    m_modified = 0;
    m_read = 0;
    return kOk;
}

int32_t createId3Tag(uint32_t first, uint32_t second, void** out)
{
    // Both checks come before the allocation, so a refusal leaves nothing to free.
    if (Id8::fromWords(first, second) != kClassId3Tag || !out)
        return kFail;
    *out = static_cast<CTarnID3TAG*>(new CTarnID3TAGImpl);
    return kOk;
}

}  // namespace krs
