#include "media/source_info.h"

#include <krs/genre.h>
#include <krs/guard.h>
#include <krs/platform/path.h>
#include <krs/plugin.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace krs {

namespace {

// In bytes, as attribute sizes are: room for 128 characters of 16 bits.
constexpr uint32_t kHasTitleBytes = 256;
constexpr size_t kFileNameCapacity = 260;
constexpr size_t kBaseNameLimit = 256;

// Stops at the capacity, so text that fills its buffer without a terminator is not read past the
// end.
size_t boundedLength(const char16_t* text, size_t capacity)
{
    size_t length = 0;
    while (length < capacity && text[length] != 0)
        ++length;
    return length;
}

// The base name of a path without its extension, as the title of a source
// that has none.
std::u16string titleFromPath(std::u16string_view path)
{
    std::u16string name = platform::splitPath(path).name;
    if (name.size() > kBaseNameLimit)
        name.resize(kBaseNameLimit);
    return name;
}

}  // namespace

// Attaching nothing gives back both references held.
CTarnSourceInfoImpl::~CTarnSourceInfoImpl() { Attach(nullptr); }

uint32_t CTarnSourceInfoImpl::AddRef() noexcept { return m_refs.add(); }

uint32_t CTarnSourceInfoImpl::Release() noexcept
{
    const uint32_t left = m_refs.release();
    if (left == 0)
        delete this;
    return left;
}

// Unknown identifiers give kFail here, not kNoInterface: callers of this
// class have always tested for that code.
int32_t CTarnSourceInfoImpl::QueryInterface(uint32_t first, uint32_t second, void** out) noexcept
{
    const Id8 id = Id8::fromWords(first, second);
    CTarnBase* answer = nullptr;
    if (id == kClassSourceInfo)
        answer = this;
    else if (id == kIidReader)
        answer = m_reader;
    else if (id == kIidAttribute)
        answer = m_attributes;
    if (!answer)
        return kFail;
    answer->AddRef();
    *out = answer;
    return kOk;
}

uint64_t CTarnSourceInfoImpl::GetClassId() noexcept { return kClassSourceInfo.value(); }

void CTarnSourceInfoImpl::Attach(CTarnBase* reader) noexcept
{
    if (reader)
        reader->AddRef();  // before letting go, in case it is the one held
    if (m_attributes)
        m_attributes->Release();
    if (m_reader)
        m_reader->Release();
    m_attributes = nullptr;
    m_reader = reader;
    if (reader)
        m_attributes = query<CTarnAttribute>(reader, kIidAttribute).detach();
}

int32_t CTarnSourceInfoImpl::getInt(const char16_t* name, int32_t fallback)
{
    if (!m_attributes)
        return fallback;
    int32_t value = fallback;
    uint32_t size = sizeof value;
    // Returns the fallback itself, not value, because a failing reader may have written part of
    // it.
    if (m_attributes->GetAttribute(name, kAttributeInt32, &value, &size) < 0)
        return fallback;
    return value;
}

void CTarnSourceInfoImpl::setInt(const char16_t* name, int32_t value)
{
    if (m_attributes)
        m_attributes->SetAttribute(name, kAttributeInt32, &value, sizeof value);
}

void CTarnSourceInfoImpl::setText(const char16_t* name, const char16_t* text)
{
    if (!m_attributes || !text)
        return;
    // The size is in bytes and includes the terminator: "abc" is passed as 8. An empty text is
    // passed as 2, while a null text returned above and leaves the attribute as it was.
    const size_t length = std::char_traits<char16_t>::length(text);
    m_attributes->SetAttribute(name, kAttributeText, text,
                               static_cast<uint32_t>((length + 1) * sizeof(char16_t)));
}

bool CTarnSourceInfoImpl::readText(const char16_t* name, std::u16string& text) noexcept
{
    return guarded(false, [&]() -> bool {
        if (!m_attributes)
            return false;
        uint32_t size = 0;
        if (m_attributes->GetAttribute(name, kAttributeText, nullptr, &size) < 0)
            return false;
        // Room for the size asked for, rounded up to whole characters, and one
        // terminator of our own in case the reader leaves none.
        std::vector<char16_t> buffer(size / sizeof(char16_t) + 2, 0);
        uint32_t capacity = static_cast<uint32_t>((buffer.size() - 1) * sizeof(char16_t));
        if (m_attributes->GetAttribute(name, kAttributeText, buffer.data(), &capacity) < 0)
            return false;
        text.assign(buffer.data(), boundedLength(buffer.data(), buffer.size() - 1));
        return true;
    });
}

int32_t CTarnSourceInfoImpl::readInto(const char16_t* name, char16_t* buffer, int32_t count)
{
    if (!m_attributes || !buffer || count <= 0)
        return -1;
    // The caller counts characters, the reader bytes: a count of 20 offers 40.
    uint32_t size = static_cast<uint32_t>(count) * sizeof(char16_t);
    // Fewer than 2 bytes means that not even a terminator arrived, so the buffer holds no text to
    // measure. An empty text with its terminator passes and gives 0.
    if (m_attributes->GetAttribute(name, kAttributeText, buffer, &size) < 0 ||
        size < sizeof(char16_t))
        return -1;
    // Without the terminator; equal to count when the text fills the whole buffer, which then has
    // no terminator.
    return static_cast<int32_t>(boundedLength(buffer, static_cast<size_t>(count)));
}

int32_t CTarnSourceInfoImpl::readIntoOrEmpty(const char16_t* name, char16_t* buffer,
                                             int32_t count)
{
    // With no attributes the buffer is left as it was. Once there is a reader, a failed read
    // leaves an empty string instead.
    if (!m_attributes)
        return 0;
    const int32_t length = readInto(name, buffer, count);
    if (length >= 0)
        return length;
    if (buffer && count > 0)
        buffer[0] = 0;
    return 0;
}

int32_t CTarnSourceInfoImpl::HasTitle() noexcept
{
    if (!m_attributes)
        return 0;
    char16_t title[kHasTitleBytes / sizeof(char16_t)];
    uint32_t size = kHasTitleBytes;
    return m_attributes->GetAttribute(u"TitleName", kAttributeText, title, &size) >= 0 ? 1 : 0;
}

int64_t CTarnSourceInfoImpl::GetSourceType() noexcept
{
    if (!m_attributes)
        return 0;
    int64_t value = 0;
    uint32_t size = sizeof value;
    if (m_attributes->GetAttribute(u"SourceType", kAttributeInt64, &value, &size) < 0)
        return 0;
    return value;
}

void CTarnSourceInfoImpl::SetTitle(const char16_t* text) noexcept { setText(u"TitleName", text); }
void CTarnSourceInfoImpl::SetArtist(const char16_t* text) noexcept { setText(u"ArtistName", text); }
void CTarnSourceInfoImpl::SetAlbum(const char16_t* text) noexcept { setText(u"AlbumName", text); }
void CTarnSourceInfoImpl::SetYear(int32_t year) noexcept { setInt(u"Year", year); }
void CTarnSourceInfoImpl::SetGenreCode(int32_t code) noexcept { setInt(u"GenreCode", code); }

void CTarnSourceInfoImpl::SetComment(const char16_t* text, int32_t trackNumber) noexcept
{
    if (!m_attributes)
        return;
    setText(u"Comment", text);
    setInt(u"TrackNumber", trackNumber);
}

void CTarnSourceInfoImpl::GetTitle(std::u16string& title) noexcept
{
    guarded([&] {
        if (!m_attributes)
            return;
        uint32_t size = 0;
        // An empty title (size 2) is a title: only a missing one falls back.
        if (m_attributes->GetAttribute(u"TitleName", kAttributeText, nullptr, &size) >= 0 &&
            size >= sizeof(char16_t) && readText(u"TitleName", title))
            return;
        std::u16string path;
        if (readText(u"FileName", path))
            title = titleFromPath(path);
    });
}

int32_t CTarnSourceInfoImpl::GetTitleBuffer(char16_t* buffer, int32_t count) noexcept
{
    return guarded(0, [&]() -> int32_t {
        if (!m_attributes || !buffer || count <= 0)
            return 0;
        const int32_t length = readInto(u"TitleName", buffer, count);
        if (length >= 0)
            return length;
        char16_t path[kFileNameCapacity] = {};
        uint32_t size = sizeof path;
        if (m_attributes->GetAttribute(u"FileName", kAttributeText, path, &size) < 0)
            return 0;
        const std::u16string title = titleFromPath({path, boundedLength(path, kFileNameCapacity)});
        const size_t copied = std::min(title.size(), static_cast<size_t>(count));
        std::fill(buffer, buffer + count, u'\0');
        std::copy_n(title.data(), copied, buffer);
        return static_cast<int32_t>(copied);
    });
}

void CTarnSourceInfoImpl::GetArtist(std::u16string& artist) noexcept
{
    if (m_attributes && !readText(u"ArtistName", artist))
        artist.clear();
}

int32_t CTarnSourceInfoImpl::GetArtistBuffer(char16_t* buffer, int32_t count) noexcept
{
    return readIntoOrEmpty(u"ArtistName", buffer, count);
}

void CTarnSourceInfoImpl::GetAlbum(std::u16string& album) noexcept
{
    if (m_attributes && !readText(u"AlbumName", album))
        album.clear();
}

int32_t CTarnSourceInfoImpl::GetAlbumBuffer(char16_t* buffer, int32_t count) noexcept
{
    return readIntoOrEmpty(u"AlbumName", buffer, count);
}

void CTarnSourceInfoImpl::GetComment(std::u16string& comment) noexcept
{
    if (m_attributes && !readText(u"Comment", comment))
        comment.clear();
}

int32_t CTarnSourceInfoImpl::GetCommentBuffer(char16_t* buffer, int32_t count) noexcept
{
    return readIntoOrEmpty(u"Comment", buffer, count);
}

void CTarnSourceInfoImpl::GetFormatType(std::u16string& type) noexcept
{
    readText(u"FormatType", type);
}

void CTarnSourceInfoImpl::GetFormatTypeBuffer(char16_t* buffer, int32_t count) noexcept
{
    readInto(u"FormatType", buffer, count);
}

void CTarnSourceInfoImpl::GetFormatName(std::u16string& name) noexcept
{
    readText(u"FormatName", name);
}

void CTarnSourceInfoImpl::GetFormatNameBuffer(char16_t* buffer, int32_t count) noexcept
{
    readInto(u"FormatName", buffer, count);
}

int32_t CTarnSourceInfoImpl::GetYear() noexcept { return getInt(u"Year", 0); }
int32_t CTarnSourceInfoImpl::GetTrackNumber() noexcept { return getInt(u"TrackNumber", 0); }
int32_t CTarnSourceInfoImpl::GetGenreCode() noexcept { return getInt(u"GenreCode", kNoGenre); }
int32_t CTarnSourceInfoImpl::GetTitleLimit() noexcept { return getInt(u"TitleName", 0); }
int32_t CTarnSourceInfoImpl::GetArtistLimit() noexcept { return getInt(u"ArtistName", 0); }
int32_t CTarnSourceInfoImpl::GetAlbumLimit() noexcept { return getInt(u"AlbumName", 0); }
int32_t CTarnSourceInfoImpl::GetCommentLimit() noexcept { return getInt(u"Comment", 0); }
int32_t CTarnSourceInfoImpl::GetMpegVersion() noexcept { return getInt(u"MpegVersion", 0); }
int32_t CTarnSourceInfoImpl::GetMpegLayer() noexcept { return getInt(u"MpegLayer", 0); }
int32_t CTarnSourceInfoImpl::GetBitrate() noexcept { return getInt(u"Bitrate", 0); }
int32_t CTarnSourceInfoImpl::GetSamplerate() noexcept { return getInt(u"Samplerate", 0); }
int32_t CTarnSourceInfoImpl::GetBitPerSample() noexcept { return getInt(u"BitPerSample", 0); }
int32_t CTarnSourceInfoImpl::GetChannels() noexcept { return getInt(u"Channels", 0); }
int32_t CTarnSourceInfoImpl::GetMpegChannelMode() noexcept { return getInt(u"MpegChannelMode", 0); }
int32_t CTarnSourceInfoImpl::GetProtection() noexcept { return getInt(u"Protection", 0); }
int32_t CTarnSourceInfoImpl::GetMpegPrivate() noexcept { return getInt(u"MpegPrivate", 0); }
int32_t CTarnSourceInfoImpl::GetCopyright() noexcept { return getInt(u"Copyright", 0); }
int32_t CTarnSourceInfoImpl::GetMpegOriginal() noexcept { return getInt(u"MpegOriginal", 0); }
int32_t CTarnSourceInfoImpl::GetTypeVBR() noexcept { return getInt(u"TypeVBR", 0); }
int32_t CTarnSourceInfoImpl::GetDuration() noexcept { return getInt(u"Duration", 0); }
int32_t CTarnSourceInfoImpl::GetFileSize() noexcept { return getInt(u"FileSize", 0); }
int32_t CTarnSourceInfoImpl::Reserved2() noexcept { return 0; }

int32_t createSourceInfo(uint32_t first, uint32_t second, void** out)
{
    // The new object has no reader yet, so its getters give defaults until Attach is called. On
    // failure the output is not written.
    if (Id8::fromWords(first, second) != kClassSourceInfo || !out)
        return kFail;
    *out = static_cast<CTarnSourceInfo*>(new CTarnSourceInfoImpl);
    return kOk;
}

}  // namespace krs
