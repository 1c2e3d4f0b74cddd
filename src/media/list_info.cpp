#include "media/list_info.h"

#include "core/library.h"

#include <krs/guard.h>
#include <krs/genre.h>
#include <krs/platform/codepage.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace krs {

namespace {

// Selects the conversion on a write. On a read only GenreCode and Year matter, and only for an
// integer request; other reads depend on the requested type alone.
enum class Kind {
    Text,       // set as text only
    Free,       // set as text or raw bytes
    GenreCode,  // integer set and get go through the genre manager
    GenreName,  // set from any type as text
    Year,       // integer set and get as a "%04d-00-00" date
};

// Two names may map to one chunk id, so a write through one of them replaces what the other reads.
struct NamedChunk {
    std::u16string_view name;
    uint32_t chunkId;
    Kind kind;
};

// "Year" and "CreationDate" share "ICRD"; "GenreCode" and "GenreName" share
// "IGNR". "Engneer" is spelt as the stored files and plug-ins expect it.
constexpr NamedChunk kNamedChunks[] = {
    {u"TitleName", fourCC("INAM"), Kind::Text},
    {u"ArtistName", fourCC("IART"), Kind::Text},
    {u"AlbumName", fourCC("IPRD"), Kind::Text},
    {u"Comment", fourCC("ICMT"), Kind::Text},
    {u"Engneer", fourCC("IENG"), Kind::Free},
    {u"TagCopyright", fourCC("ICOP"), Kind::Free},
    {u"CreationDate", fourCC("ICRD"), Kind::Free},
    {u"Source", fourCC("ISRC"), Kind::Free},
    {u"Software", fourCC("ISFT"), Kind::Free},
    {u"Lyrics", fourCC("ILYC"), Kind::Free},
    {u"GenreCode", fourCC("IGNR"), Kind::GenreCode},
    {u"GenreName", fourCC("IGNR"), Kind::GenreName},
    {u"Year", fourCC("ICRD"), Kind::Year},
};

// Counted in char16_t, including the terminator.
constexpr uint32_t kGenreNameCapacity = 128;
// The longest result, for the smallest int32_t, is "-2147483648-00-00" with 17 characters, so the
// date is never cut.
constexpr uint32_t kYearTextCapacity = 64;

// The match is exact and case sensitive. The returned pointer refers to the static table and stays
// valid.
const NamedChunk* findName(const char16_t* name)
{
    if (!name)
        return nullptr;
    const std::u16string_view wanted(name);
    for (const NamedChunk& named : kNamedChunks)
        if (named.name == wanted)
            return &named;
    return nullptr;
}

// The entry's text: its bytes less one trailing zero byte, in UTF-16.
std::u16string entryText(const InfoEntry& entry)
{
    // Only one zero is dropped, so "Rock\0" gives four characters, while further zeros before it
    // remain part of the text.
    size_t size = entry.size;
    if (size > 0 && entry.data[size - 1] == 0)
        --size;
    return platform::ansiToUtf16(std::string_view(reinterpret_cast<const char*>(entry.data), size));
}

// The leading decimal number of the bytes, read the way atoi reads a text,
// but never past the entry's end and saturating instead of overflowing.
int32_t leadingNumber(const InfoEntry& entry)
{
    const uint8_t* p = entry.data;
    const uint8_t* end = entry.data + entry.size;
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    int64_t value = 0;
    // Capping at 2^31 in each round keeps the next multiplication far inside int64_t. The cap is
    // one above the largest int32_t so that "-2147483648" still comes out exactly; a positive
    // value that reaches it is clamped to 2147483647 below.
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
        value = std::min<int64_t>(value * 10 + (*p - '0'), int64_t{1} << 31);
    if (negative)
        value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// Returns an empty string when there is no genre manager, the code is negative or no name was
// written; SetAttribute takes empty as "nothing to store".
std::u16string genreName(int32_t code)
{
    CTarnGenreManager* genres = library::genreManager();
    if (!genres || code < 0)
        return {};
    // Zero-filled so that a call which writes nothing reads as an empty name; the last element is
    // set to zero afterwards to bound the string in any case.
    char16_t name[kGenreNameCapacity] = {};
    genres->GetGenreName(code, name, kGenreNameCapacity);
    name[kGenreNameCapacity - 1] = 0;
    return name;
}

int32_t genreCode(const std::u16string& name)
{
    CTarnGenreManager* genres = library::genreManager();
    return genres ? genres->FindGenreCode(name.c_str()) : kNoGenre;
}

}  // namespace

// Entries hold raw pointers, so the vector's own destructor would not free their bytes.
CTarnListInfoImpl::~CTarnListInfoImpl() { Clear(); }

uint32_t CTarnListInfoImpl::AddRef() noexcept { return m_refs.add(); }

uint32_t CTarnListInfoImpl::Release() noexcept
{
    const uint32_t left = m_refs.release();
    if (left == 0)
        delete this;
    return left;
}

int32_t CTarnListInfoImpl::QueryInterface(uint32_t first, uint32_t second, void** out) noexcept
{
    const Id8 id = Id8::fromWords(first, second);
    if (id != kClassListInfo && id != kIidAttribute)
        return kNoInterface;
    *out = static_cast<CTarnListInfo*>(this);
    AddRef();
    return kOk;
}

uint64_t CTarnListInfoImpl::GetClassId() noexcept { return kClassListInfo.value(); }

// Shared end of the text writes. An empty string is stored as a single zero byte, not removed; a
// null one fails and leaves the entry as it was.
int32_t CTarnListInfoImpl::setText(uint32_t chunkId, const char16_t* text)
{
    if (!text)
        return kFail;
    std::string bytes = platform::utf16ToAnsi(text);
    bytes.push_back('\0');  // INFO text written by the list carries its terminator
    if (SetChunk(chunkId, bytes.data(), static_cast<uint32_t>(bytes.size())) < 0)
        return kFail;
    return kOk;
}

int32_t CTarnListInfoImpl::SetAttribute(const char16_t* name, uint32_t type, const void* data,
                                        uint32_t byteSize) noexcept
{
    return guarded([&]() -> int32_t {
        const NamedChunk* named = findName(name);
        if (!named || !m_editable)
            return kFail;
        const auto* text = static_cast<const char16_t*>(data);
        switch (named->kind) {
        case Kind::Text:
            return type == kAttributeText ? setText(named->chunkId, text) : kFail;
        case Kind::Free:
            if (type == kAttributeText)
                return setText(named->chunkId, text);
            if (type != kAttributeBytes || (!data && byteSize > 0))
                return kFail;
            return SetChunk(named->chunkId, data, byteSize) < 0 ? kFail : kOk;
        case Kind::GenreCode:
            if (type == kAttributeInt32) {
                if (!data)
                    return kFail;
                int32_t code;
                std::memcpy(&code, data, sizeof code);
                const std::u16string genre = genreName(code);
                if (genre.empty())
                    return kOk;  // a code without a name is not stored, and not an error
                return setText(named->chunkId, genre.c_str());
            }
            return setText(named->chunkId, text);
        case Kind::GenreName:
            return setText(named->chunkId, text);
        case Kind::Year:
            if (type == kAttributeInt32) {
                if (!data)
                    return kFail;
                int32_t year;
                std::memcpy(&year, data, sizeof year);
                char date[kYearTextCapacity];
                std::snprintf(date, sizeof date, "%04d-00-00", year);
                const std::u16string dateText(date, date + std::strlen(date));
                return setText(named->chunkId, dateText.c_str());
            }
            return setText(named->chunkId, text);
        }
        return kFail;
    });
}

// Reads an entry without regard to its name's kind. For text and bytes a *byteSize of zero is a
// size query that needs no data pointer; otherwise it is the buffer's capacity and is left
// unchanged.
int32_t CTarnListInfoImpl::getChunkValue(uint32_t chunkId, uint32_t type, void* data,
                                         uint32_t* byteSize)
{
    const InfoEntry* entry = find(chunkId);
    if (!entry)
        return kFail;
    switch (type) {
    case kAttributeText: {
        const std::u16string text = entryText(*entry);
        const size_t textBytes = text.size() * sizeof(char16_t);
        // The answer includes the terminator: an entry "Rock\0" has four characters and reports 10
        // bytes.
        if (*byteSize == 0) {
            *byteSize = static_cast<uint32_t>(textBytes + sizeof(char16_t));
            return kOk;
        }
        if (!data)
            return kFail;
        // Zero-filling first leaves the terminator in place whenever the
        // buffer has room for it.
        std::memset(data, 0, *byteSize);
        std::memcpy(data, text.data(), std::min<size_t>(*byteSize, textBytes));
        return kOk;
    }
    case kAttributeInt32: {
        if (!data)
            return kFail;
        const int32_t present = -1;  // INFO text has no fixed field length
        std::memcpy(data, &present, sizeof present);
        return kOk;
    }
    case kAttributeBytes:
        if (*byteSize == 0) {
            *byteSize = entry->size;
            return kOk;
        }
        if (!data)
            return kFail;
        // A smaller buffer receives the leading bytes and the call still succeeds.
        std::memcpy(data, entry->data, std::min(*byteSize, entry->size));
        return kOk;
    default:
        return kFail;
    }
}

int32_t CTarnListInfoImpl::GetAttribute(const char16_t* name, uint32_t type, void* data,
                                        uint32_t* byteSize) noexcept
{
    return guarded([&]() -> int32_t {
        if (!name || !byteSize)
            return kFail;
        const std::u16string_view wanted(name);
        if (wanted == u"InfoEditable" || wanted == u"InfoReaded") {
            if (type != kAttributeInt32 || !data)
                return kFail;
            const int32_t value = wanted == u"InfoEditable" ? m_editable : !m_entries.empty();
            std::memcpy(data, &value, sizeof value);
            return kOk;
        }
        const NamedChunk* named = findName(name);
        if (!named)
            return kFail;
        if (type == kAttributeInt32 && (named->kind == Kind::GenreCode || named->kind == Kind::Year)) {
            const InfoEntry* entry = find(named->chunkId);
            if (!entry || !data)
                return kFail;
            const int32_t value =
                named->kind == Kind::Year ? leadingNumber(*entry) : genreCode(entryText(*entry));
            std::memcpy(data, &value, sizeof value);
            return kOk;
        }
        return getChunkValue(named->chunkId, type, data, byteSize);
    });
}

// The pointer goes into the vector and is good only until entries are added or removed.
const InfoEntry* CTarnListInfoImpl::find(uint32_t chunkId) const
{
    for (const InfoEntry& entry : m_entries)
        if (entry.chunkId == chunkId)
            return &entry;
    return nullptr;
}

int32_t CTarnListInfoImpl::FindChunk(uint32_t chunkId) noexcept
{
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].chunkId == chunkId)
            return static_cast<int32_t>(i);
    return -1;
}

int32_t CTarnListInfoImpl::GetChunkCount() noexcept { return static_cast<int32_t>(m_entries.size()); }

int32_t CTarnListInfoImpl::AddChunk(const InfoEntry* entry) noexcept
{
    if (!entry)
        return -1;
    return SetChunk(entry->chunkId, entry->data, entry->size);
}

int32_t CTarnListInfoImpl::SetChunk(uint32_t chunkId, const void* bytes, uint32_t size) noexcept
{
    if (!m_editable || (!bytes && size > 0))
        return -1;
    // Bytes that cannot be held change nothing, like a list that is not
    // editable.
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size ? size : 1]);
    if (!copy)
        return -1;
    if (size > 0)
        std::memcpy(copy.get(), bytes, size);
    const int32_t index = FindChunk(chunkId);
    if (index >= 0) {
        InfoEntry& entry = m_entries[static_cast<size_t>(index)];
        delete[] entry.data;
        entry.data = copy.release();
        entry.size = size;
        m_modified = 1;
        return index;
    }
    const bool added = guarded(false, [&] {
        m_entries.push_back(InfoEntry{chunkId, size, copy.get()});
        return true;
    });
    if (!added)
        return -1;
    copy.release();
    m_modified = 1;
    return static_cast<int32_t>(m_entries.size());
}

const InfoEntry* CTarnListInfoImpl::GetChunk(int32_t index) noexcept
{
    if (index < 0 || static_cast<size_t>(index) >= m_entries.size())
        return nullptr;
    return &m_entries[static_cast<size_t>(index)];
}

int32_t CTarnListInfoImpl::RemoveChunk(int32_t index) noexcept
{
    if (!m_editable || index < 0 || static_cast<size_t>(index) >= m_entries.size())
        return -1;
    delete[] m_entries[static_cast<size_t>(index)].data;
    m_entries.erase(m_entries.begin() + index);
    m_modified = 1;
    return index;
}

void CTarnListInfoImpl::SetEditable(int32_t editable) noexcept { m_editable = editable; }
int32_t CTarnListInfoImpl::IsEditable() noexcept { return m_editable; }
int32_t CTarnListInfoImpl::IsModified() noexcept { return m_modified; }
void CTarnListInfoImpl::SetModified(int32_t modified) noexcept { m_modified = modified; }

void CTarnListInfoImpl::Clear() noexcept
{
    for (InfoEntry& entry : m_entries)
        delete[] entry.data;
    m_entries.clear();
    m_modified = 0;
    m_editable = 0;
}

// Unlike QueryInterface, no reference is added here for the caller.
int32_t createListInfo(uint32_t first, uint32_t second, void** out)
{
    if (Id8::fromWords(first, second) != kClassListInfo || !out)
        return kFail;
    *out = static_cast<CTarnListInfo*>(new CTarnListInfoImpl);
    return kOk;
}

}  // namespace krs
