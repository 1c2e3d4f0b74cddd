#include "tag_text.h"

#include "system.h"

#include <krs/platform/codepage.h>
#include <krs/platform/text.h>

#include <charconv>
#include <optional>

namespace krs::tool {

namespace {

// Lower case without '-', '_' and blanks: "ISO-8859-1", "iso8859_1" and
// "ISO8859-1" all become "iso88591".
std::string normalised(std::string_view name)
{
    std::string out;
    for (char c : name) {
        if (c == '-' || c == '_' || c == ' ')
            continue;
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

std::optional<uint32_t> numberAfter(std::string_view text, std::string_view prefix)
{
    if (!text.starts_with(prefix) || text.size() == prefix.size())
        return std::nullopt;
    uint32_t value = 0;
    const char* begin = text.data() + prefix.size();
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

}  // namespace

uint32_t codePageOfCodeset(std::string_view codeset)
{
    const std::string name = normalised(codeset);
    struct Known {
        std::string_view name;
        uint32_t codePage;
    };
    static constexpr Known kKnown[] = {
        {"utf8", kCodePageUtf8},      {"eucjp", 20932},   {"sjis", 932},
        {"shiftjis", 932},            {"windows31j", 932}, {"gbk", 936},
        {"gb2312", 936},              {"gb18030", 54936}, {"big5", 950},
        {"euckr", 51949},             {"koi8r", 20866},   {"koi8u", 21866},
        {"iso885913", 28603},         {"iso885915", 28605},
    };
    for (const Known& known : kKnown)
        if (known.name == name)
            return known.codePage;
    if (const auto part = numberAfter(name, "iso8859"); part && *part >= 1 && *part <= 9)
        return 28590 + *part;
    for (std::string_view prefix : {"cp", "windows", "ibm"})
        if (const auto number = numberAfter(name, prefix); number && *number > 0)
            return *number;
    return kCodePageUtf8;
}

uint32_t localeCodePage() { return codePageOfCodeset(sys::localeCharacterSet()); }

bool codePageHolds(uint32_t codePage, std::u16string_view text)
{
    return platform::codePageToUtf16(codePage, platform::utf16ToCodePage(codePage, text)) == text;
}

bool isUtf8(std::string_view bytes)
{
    return platform::toUtf8(platform::fromUtf8(bytes)) == bytes;
}

std::u16string decodeStored(uint32_t codePage, std::string_view bytes, bool legacyFallback)
{
    bytes = bytes.substr(0, bytes.find('\0'));
    if (legacyFallback && codePage == kCodePageUtf8 && !isUtf8(bytes))
        codePage = platform::kCodePageWestern;
    return platform::codePageToUtf16(codePage, bytes);
}

std::string printable(std::u16string_view text)
{
    std::u16string shown(text);
    for (char16_t& c : shown)
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            c = u' ';
    return platform::toUtf8(shown);
}

AnsiCodePageScope::AnsiCodePageScope(uint32_t codePage) : m_previous(platform::ansiCodePage())
{
    platform::setAnsiCodePage(codePage);
}

AnsiCodePageScope::~AnsiCodePageScope() { platform::setAnsiCodePage(m_previous); }

}  // namespace krs::tool
