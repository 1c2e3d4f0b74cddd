// Code pages without a table of our own go through iconv. Each thread keeps
// its open converters (an iconv descriptor must not be shared between threads
// and opening one loads a module), so a conversion opens nothing unless the
// thread switches code pages.

#include "codepage_backend.h"

#include <krs/platform/codepage.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <iconv.h>

namespace krs::platform::detail {

namespace {

const iconv_t kClosed = reinterpret_cast<iconv_t>(-1);
constexpr size_t kFailed = static_cast<size_t>(-1);

// char16_t in memory order, so iconv reads and writes std::u16string storage.
constexpr const char* kUtf16 =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

struct Alias {
    uint32_t codePage;
    const char* name;
};
// Windows code-page numbers that glibc knows under another name than CP<n>.
constexpr Alias kAliases[] = {
    {932, "WINDOWS-31J"},    {10000, "MACINTOSH"},    {20127, "ANSI_X3.4-1968"},
    {20866, "KOI8-R"},       {20932, "EUC-JP"},       {21866, "KOI8-U"},
    {28591, "ISO-8859-1"},   {28592, "ISO-8859-2"},   {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},   {28595, "ISO-8859-5"},   {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},   {28598, "ISO-8859-8"},   {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"},  {28605, "ISO-8859-15"},  {51932, "EUC-JP"},
    {51949, "EUC-KR"},       {54936, "GB18030"},
};

iconv_t openByName(uint32_t codePage, bool toUtf16)
{
    auto open = [toUtf16](const char* name) {
        return toUtf16 ? iconv_open(kUtf16, name) : iconv_open(name, kUtf16);
    };
    char name[24];
    std::snprintf(name, sizeof name, "CP%u", static_cast<unsigned>(codePage));
    if (iconv_t cd = open(name); cd != kClosed)
        return cd;
    for (const Alias& alias : kAliases) {
        if (alias.codePage != codePage)
            continue;
        if (iconv_t cd = open(alias.name); cd != kClosed)
            return cd;
    }
    std::snprintf(name, sizeof name, "WINDOWS-%u", static_cast<unsigned>(codePage));
    return open(name);
}

// Runs one whole conversion of a fixed probe; true when it gives exactly the
// expected bytes.
bool convertsTo(iconv_t cd, const void* input, size_t inputBytes, const void* expected,
                size_t expectedBytes)
{
    char output[512];
    char* in = static_cast<char*>(const_cast<void*>(input));
    size_t inLeft = inputBytes;
    char* out = output;
    size_t outLeft = sizeof output;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const bool ok = iconv(cd, &in, &inLeft, &out, &outLeft) == 0 &&
                    iconv(cd, nullptr, nullptr, &out, &outLeft) != kFailed;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const auto produced = static_cast<size_t>(out - output);
    return ok && produced == expectedBytes &&
           std::char_traits<char>::compare(output, static_cast<const char*>(expected),
                                           produced) == 0;
}

// Every Windows ANSI code page keeps ASCII as ASCII, and the conversions
// below copy ASCII without asking iconv; a code page that does not (EBCDIC,
// UTF-16) is refused.
bool keepsAscii(iconv_t cd, bool toUtf16)
{
    char bytes[128];
    char16_t units[128];
    for (int k = 0; k < 128; ++k) {
        bytes[k] = static_cast<char>(k);
        units[k] = static_cast<char16_t>(k);
    }
    return toUtf16 ? convertsTo(cd, bytes, sizeof bytes, units, sizeof units)
                   : convertsTo(cd, units, sizeof units, bytes, sizeof bytes);
}

iconv_t openChecked(uint32_t codePage, bool toUtf16)
{
    iconv_t cd = openByName(codePage, toUtf16);
    if (cd != kClosed && !keepsAscii(cd, toUtf16)) {
        iconv_close(cd);
        cd = kClosed;
    }
    return cd;
}

class Converter {
public:
    explicit Converter(bool toUtf16) : m_toUtf16(toUtf16) {}
    ~Converter() { close(); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // The descriptor for codePage in its initial state, or kClosed.
    iconv_t acquire(uint32_t codePage)
    {
        if (m_cd == kClosed || m_codePage != codePage) {
            close();
            m_cd = openChecked(codePage, m_toUtf16);
            m_codePage = codePage;
        }
        if (m_cd != kClosed)
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        return m_cd;
    }

private:
    void close()
    {
        if (m_cd != kClosed)
            iconv_close(m_cd);
        m_cd = kClosed;
    }

    bool m_toUtf16;
    uint32_t m_codePage = 0;
    iconv_t m_cd = kClosed;
};

thread_local Converter t_toUtf16{true};
thread_local Converter t_fromUtf16{false};

// Appends the bytes of one character (one code unit or a surrogate pair), or
// the default character when the code page cannot hold it.
void appendCharacter(iconv_t cd, const char16_t* units, size_t count, std::string& out)
{
    char buffer[32];
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(units));
    size_t inLeft = count * sizeof(char16_t);
    char* o = buffer;
    size_t oLeft = sizeof buffer;
    // A positive count is glibc's report of a lossy (transliterated) step.
    bool held = iconv(cd, &in, &inLeft, &o, &oLeft) == 0;
    if (held)
        held = iconv(cd, nullptr, nullptr, &o, &oLeft) != kFailed;
    else
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const auto produced = static_cast<size_t>(o - buffer);
    // No ANSI code page holds a non-ASCII character as an ASCII byte; glibc's
    // one-way mappings that do (U+00A5 to '\' and U+203E to '~' in 932) are
    // best-fit guesses, and a yen sign turning into a path separator is
    // exactly what must not happen.
    if (!held || produced == 0 || (produced == 1 && static_cast<uint8_t>(buffer[0]) < 0x80)) {
        out.push_back('?');
        return;
    }
    out.append(buffer, produced);
}

}  // namespace

// Linux has no system ANSI code page; the Western one is what text in these
// files was written in most often.
uint32_t systemAnsiCodePage() { return kCodePageWestern; }

bool systemSupportsCodePage(uint32_t codePage)
{
    iconv_t to = openChecked(codePage, true);
    iconv_t from = openChecked(codePage, false);
    const bool ok = to != kClosed && from != kClosed;
    if (to != kClosed)
        iconv_close(to);
    if (from != kClosed)
        iconv_close(from);
    return ok;
}

bool systemToUtf16(uint32_t codePage, std::string_view bytes, std::u16string& out)
{
    iconv_t cd = t_toUtf16.acquire(codePage);
    if (cd == kClosed)
        return false;

    // Room for every byte as one code unit, which is the usual outcome.
    out.assign(bytes.size() + 4, u'\0');
    size_t used = 0;
    // Runs iconv until it has consumed its input or stops at bad input; a
    // null source flushes what a composing code page (1258) holds back.
    auto run = [&](char** src, size_t* srcLeft) {
        for (;;) {
            if (out.size() - used < 4)
                out.resize(out.size() * 2);
            char* o = reinterpret_cast<char*>(out.data() + used);
            size_t oLeft = (out.size() - used) * sizeof(char16_t);
            const size_t result = iconv(cd, src, srcLeft, &o, &oLeft);
            const int error = errno;
            used = out.size() - oLeft / sizeof(char16_t);
            if (result != kFailed)
                return true;
            if (error != E2BIG)
                return false;
            out.resize(out.size() * 2);
        }
    };

    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    while (inLeft > 0 && !run(&in, &inLeft)) {
        // Bad or truncated input at `in`: one default character for the
        // unit that nextCharacter would step over, then carry on.
        run(nullptr, nullptr);
        if (used == out.size())
            out.resize(out.size() * 2);
        out[used++] = u'?';
        const char* next = nextCharacter(codePage, in, in + inLeft);
        const auto step = static_cast<size_t>(next - in);
        in += step;
        inLeft -= step;
    }
    run(nullptr, nullptr);
    out.resize(used);
    return true;
}

bool systemFromUtf16(uint32_t codePage, std::u16string_view text, std::string& out)
{
    iconv_t cd = t_fromUtf16.acquire(codePage);
    if (cd == kClosed)
        return false;

    out.clear();
    out.reserve(text.size() * 2);
    // Character by character, so that each one that the code page cannot
    // hold becomes exactly one '?' and nothing else is lost with it.
    for (size_t i = 0; i < text.size();) {
        const char16_t c = text[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() &&
                          text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        const size_t count = pair ? 2 : 1;
        appendCharacter(cd, text.data() + i, count, out);
        i += count;
    }
    return true;
}

}  // namespace krs::platform::detail
