#include <krs/platform/codepage.h>

#include "codepage_backend.h"

#include <krs/platform/text.h>

#include <array>
#include <atomic>

namespace krs::platform {

namespace {

// Readers on any thread see a whole value; nothing else is published with
// it, so relaxed ordering is enough.
std::atomic<uint32_t> g_ansiCodePage{detail::systemAnsiCodePage()};

constexpr char kDefaultCharacter = '?';

// Windows-1252 for 0x80-0x9F; the rest of the byte range is Latin-1. The
// five bytes the code page leaves undefined map to the C1 control of the same
// value and back, as Windows does, so every byte survives a round trip.
constexpr std::array<char16_t, 32> kWestern80To9F = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// Above this nothing is in the table, which spares most text the search.
constexpr char16_t kWesternHighest = [] {
    char16_t highest = 0;
    for (char16_t c : kWestern80To9F)
        highest = c > highest ? c : highest;
    return highest;
}();

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Length in code units of the character at text[i]: a whole surrogate pair
// is one character and so becomes one default character.
size_t characterUnits(std::u16string_view text, size_t i)
{
    return isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1]) ? 2
                                                                                            : 1;
}

std::u16string westernToUtf16(std::string_view bytes)
{
    std::u16string out(bytes.size(), u'\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        out[i] = (b >= 0x80 && b <= 0x9F) ? kWestern80To9F[b - 0x80] : b;
    }
    return out;
}

char westernByte(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char>(c);
    if (c > kWesternHighest)
        return kDefaultCharacter;
    for (size_t k = 0; k < kWestern80To9F.size(); ++k) {
        if (kWestern80To9F[k] == c)
            return static_cast<char>(0x80 + k);
    }
    return kDefaultCharacter;
}

std::string utf16ToWestern(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i += characterUnits(text, i))
        out.push_back(westernByte(text[i]));
    return out;
}

// Used only when the system converter cannot be had: ASCII (and, in 932, the
// single-byte half-width katakana) stays readable, everything else is '?'.
std::u16string degradedToUtf16(uint32_t codePage, std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size());
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        const auto b = static_cast<uint8_t>(*p);
        if (b < 0x80)
            out.push_back(b);
        else if (codePage == kCodePageJapanese && b >= 0xA1 && b <= 0xDF)
            out.push_back(static_cast<char16_t>(0xFF61 + (b - 0xA1)));
        else
            out.push_back(kDefaultCharacter);
        p = nextCharacter(codePage, p, end);
    }
    return out;
}

std::string degradedFromUtf16(uint32_t codePage, std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i += characterUnits(text, i)) {
        const char16_t c = text[i];
        if (c < 0x80)
            out.push_back(static_cast<char>(c));
        else if (codePage == kCodePageJapanese && c >= 0xFF61 && c <= 0xFF9F)
            out.push_back(static_cast<char>(0xA1 + (c - 0xFF61)));
        else
            out.push_back(kDefaultCharacter);
    }
    return out;
}

uint32_t resolve(uint32_t codePage) { return codePage == 0 ? ansiCodePage() : codePage; }

// Lead-byte ranges of the Windows double-byte ANSI code pages.
bool leadByteOf(uint32_t codePage, uint8_t b)
{
    switch (codePage) {
    case 932:
        return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936:
    case 949:
    case 950:
        return b >= 0x81 && b <= 0xFE;
    default:
        return false;
    }
}

bool trailByteOf(uint32_t codePage, uint8_t b)
{
    switch (codePage) {
    case 932:
        return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
    case 936:
        return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE);
    case 949:
        return (b >= 0x41 && b <= 0x5A) || (b >= 0x61 && b <= 0x7A) || (b >= 0x81 && b <= 0xFE);
    case 950:
        return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE);
    default:
        return false;
    }
}

}  // namespace

bool setAnsiCodePage(uint32_t codePage)
{
    const bool supported = codePage == kCodePageWestern || codePage == kCodePageJapanese ||
                           codePage == kCodePageUtf8 ||
                           (codePage != 0 && detail::systemSupportsCodePage(codePage));
    if (!supported)
        return false;
    g_ansiCodePage.store(codePage, std::memory_order_relaxed);
    return true;
}

uint32_t ansiCodePage() { return g_ansiCodePage.load(std::memory_order_relaxed); }

std::u16string ansiToUtf16(std::string_view bytes) { return codePageToUtf16(0, bytes); }

std::string utf16ToAnsi(std::u16string_view text) { return utf16ToCodePage(0, text); }

std::u16string codePageToUtf16(uint32_t codePage, std::string_view bytes)
{
    codePage = resolve(codePage);
    if (codePage == kCodePageWestern)
        return westernToUtf16(bytes);
    if (codePage == kCodePageUtf8)
        return fromUtf8(bytes);
    std::u16string out;
    if (detail::systemToUtf16(codePage, bytes, out))
        return out;
    return degradedToUtf16(codePage, bytes);
}

std::string utf16ToCodePage(uint32_t codePage, std::u16string_view text)
{
    codePage = resolve(codePage);
    if (codePage == kCodePageWestern)
        return utf16ToWestern(text);
    if (codePage == kCodePageUtf8)
        return toUtf8(text);
    std::string out;
    if (detail::systemFromUtf16(codePage, text, out))
        return out;
    return degradedFromUtf16(codePage, text);
}

bool isLeadByte(uint32_t codePage, uint8_t byte) { return leadByteOf(resolve(codePage), byte); }

const char* nextCharacter(uint32_t codePage, const char* p, const char* end)
{
    if (p >= end)
        return end;
    codePage = resolve(codePage);
    if (leadByteOf(codePage, static_cast<uint8_t>(p[0])) && end - p >= 2 &&
        trailByteOf(codePage, static_cast<uint8_t>(p[1])))
        return p + 2;
    return p + 1;
}

}  // namespace krs::platform
