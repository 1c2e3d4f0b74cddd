#include "core/genre_manager.h"

#include <krs/platform/codepage.h>
#include <krs/platform/file.h>

#include <algorithm>
#include <iterator>
#include <new>
#include <optional>
#include <string_view>

namespace krs {
namespace {

// ID3v1 genres with the common extensions, in code order.
constexpr std::u16string_view kBuiltInNames[] = {
    u"Blues", u"Classic Rock", u"Country", u"Dance", u"Disco", u"Funk", u"Grunge",
    u"Hip-Hop", u"Jazz", u"Metal", u"New Age", u"Oldies", u"Other", u"Pop", u"R&B",
    u"Rap", u"Reggae", u"Rock", u"Techno", u"Industrial", u"Alternative", u"Ska",
    u"Death Metal", u"Pranks", u"Soundtrack", u"Euro-Techno", u"Ambient", u"Trip-Hop",
    u"Vocal", u"Jazz+Funk", u"Fusion", u"Trance", u"Classical", u"Instrumental", u"Acid",
    u"House", u"Game", u"Sound Clip", u"Gospel", u"Noise", u"AlternRock", u"Bass",
    u"Soul", u"Punk", u"Space", u"Meditative", u"Instrumental Pop", u"Instrumental Rock",
    u"Ethnic", u"Gothic", u"Darkwave", u"Techno-Industrial", u"Electronic", u"Pop-Folk",
    u"Eurodance", u"Dream", u"Southern Rock", u"Comedy", u"Cult", u"Gangsta", u"Top 40",
    u"Christian Rap", u"Pop/Funk", u"Jungle", u"Native American", u"Cabaret", u"New Wave",
    u"Psychadelic", u"Rave", u"Showtunes", u"Trailer", u"Lo-Fi", u"Tribal", u"Acid Punk",
    u"Acid Jazz", u"Polka", u"Retro", u"Musical", u"Rock & Roll", u"Hard Rock", u"Folk",
    u"Folk/Rock", u"National Folk", u"Swing", u"Fast-Fusion", u"Bebob", u"Latin",
    u"Revival", u"Celtic", u"Bluegrass", u"Avantgarde", u"Gothic Rock",
    u"Progressive Rock", u"Psychedelic Rock", u"Symphonic Rock", u"Slow Rock",
    u"Big Band", u"Chorus", u"Easy Listening", u"Acoustic", u"Humour", u"Speech",
    u"Chanson", u"Opera", u"Chamber Music", u"Sonata", u"Symphony", u"Booty Bass",
    u"Primus", u"Porn Groove", u"Satire", u"Slow Jam", u"Club", u"Tango", u"Samba",
    u"Folklore", u"Ballad", u"Power Ballad", u"Rhythmic Soul", u"Freestyle", u"Duet",
    u"Punk Rock", u"Drum Solo", u"A Cappella", u"Euro-House", u"Dance Hall", u"Goa",
    u"Drum & Bass", u"Club-House", u"Hardcore", u"Terror", u"Indie", u"BritPop",
    u"Negerpunk", u"Polsk Punk", u"Beat", u"Christian Gangsta Rap", u"Heavy Metal",
    u"Black Metal", u"Crossover", u"Contemporary Christian", u"Christian Rock",
    u"Merengue", u"Salsa", u"Thrash Metal", u"Anime", u"JPop", u"Synthpop",
};
static_assert(std::size(kBuiltInNames) == CTarnGenreManagerImpl::kLastReportedCode + 1);

constexpr std::u16string_view kUnknownName = u"Unknown";

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

struct GenreEntry {
    int32_t code;
    std::u16string_view name;
};

// One line of a genre file, line end already removed; nothing when the line
// is not an entry.
std::optional<GenreEntry> parseGenreLine(std::u16string_view line)
{
    std::size_t i = 0;
    const auto skipBlanks = [&] {
        while (i < line.size() && isBlank(line[i]))
            ++i;
    };

    skipBlanks();
    if (i == line.size() || !isDigit(line[i]))
        return std::nullopt;  // empty, a '#' comment, or not an entry
    int32_t code = 0;
    for (; i < line.size() && isDigit(line[i]); ++i) {
        // Once past the limit the value only has to stay past it, so a long
        // run of digits cannot overflow.
        if (code <= CTarnGenreManagerImpl::kTableLimit)
            code = code * 10 + (line[i] - u'0');
    }
    if (code > CTarnGenreManagerImpl::kTableLimit)
        return std::nullopt;

    skipBlanks();
    if (i == line.size() || line[i] != u',')
        return std::nullopt;
    ++i;
    skipBlanks();
    if (i == line.size() || line[i] == u'#')
        return std::nullopt;

    std::u16string_view name;
    if (line[i] == u'"') {
        const std::size_t close = line.find(u'"', i + 1);
        if (close == std::u16string_view::npos)
            return std::nullopt;
        name = line.substr(i + 1, close - i - 1);
    } else {
        std::size_t end = i;
        while (end < line.size() && !isBlank(line[end]))
            ++end;
        name = line.substr(i, end - i);
    }
    if (name.empty())
        return std::nullopt;
    return GenreEntry{code, name};
}

// The text of one line as the parser sees it: converted from the ANSI code
// page, ending at an embedded NUL as a C string would, and cut to the line
// limit.
std::u16string lineText(std::string_view bytes)
{
    std::u16string text = platform::ansiToUtf16(bytes);
    const std::size_t nul = text.find(u'\0');
    if (nul != std::u16string::npos)
        text.resize(nul);
    if (text.size() > CTarnGenreManagerImpl::kMaxLineLength)
        text.resize(CTarnGenreManagerImpl::kMaxLineLength);
    return text;
}

}  // namespace

CTarnGenreManagerImpl::CTarnGenreManagerImpl()
{
    // Out of memory here fails the construction rather than leaving a table
    // with names missing.
    fillDefaults();
}

void CTarnGenreManagerImpl::fillDefaults()
{
    m_reserved = 0;
    for (std::u16string& name : m_names)
        name.clear();
    m_names[kTableLimit] = kUnknownName;
    std::copy(std::begin(kBuiltInNames), std::end(kBuiltInNames), m_names.begin());
}

void CTarnGenreManagerImpl::LoadDefaultGenres() noexcept
{
    // A failed allocation leaves every entry either built-in or empty; the
    // slot cannot report it, so the table stays usable as it is.
    try {
        fillDefaults();
    } catch (...) {
    }
}

int32_t CTarnGenreManagerImpl::LoadGenreFile(const char16_t* path) noexcept
{
    if (path == nullptr)
        return 0;
    try {
        const std::optional<std::string> content = platform::readSmallFile(path, kMaxFileBytes);
        if (!content)
            return 0;

        // Lines are split on the bytes: in every supported code page a 0x0A
        // byte is a line feed, never the trail byte of a double-byte
        // character. Text mode: "\r\n" ends a line like "\n"; a lone '\r'
        // elsewhere is part of the line.
        Table names = m_names;
        std::string_view rest = *content;
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
                line.remove_suffix(1);

            const std::u16string text = lineText(line);
            if (const std::optional<GenreEntry> entry = parseGenreLine(text))
                names[entry->code] = entry->name;
        }
        m_names.swap(names);
    } catch (...) {
    }
    return 0;
}

int32_t CTarnGenreManagerImpl::Reserved2(uint32_t /*value*/) noexcept
{
    return 0;
}

char16_t* CTarnGenreManagerImpl::GetGenreName(int32_t code, char16_t* buffer, uint32_t count) noexcept
{
    if (buffer == nullptr || count == 0)
        return buffer;
    std::u16string_view name;
    if (code >= 0 && code <= kLastReportedCode)
        name = m_names[code];
    const std::size_t length = std::min<std::size_t>(name.size(), count - 1);
    std::copy_n(name.data(), length, buffer);
    buffer[length] = u'\0';
    return buffer;
}

void CTarnGenreManagerImpl::SetGenreName(int32_t code, const char16_t* name) noexcept
{
    if (code < 0 || code > kTableLimit)
        return;
    try {
        // assign leaves the entry as it was when it cannot allocate.
        m_names[code].assign(name != nullptr ? std::u16string_view(name) : std::u16string_view());
    } catch (...) {
    }
}

int32_t CTarnGenreManagerImpl::GetGenreLimit() noexcept
{
    return kTableLimit;
}

int32_t CTarnGenreManagerImpl::FindGenreCode(const char16_t* name) noexcept
{
    const std::u16string_view wanted = name != nullptr ? std::u16string_view(name)
                                                       : std::u16string_view();
    for (int32_t code = 0; code <= kLastReportedCode; ++code) {
        if (m_names[code] == wanted)
            return code;
    }
    return kNoGenre;
}

uint32_t CTarnGenreManagerImpl::Reserved7() noexcept
{
    return m_reserved;
}

}  // namespace krs
