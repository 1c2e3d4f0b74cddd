// Code pages without a table of our own go to the system's converter.

#include "codepage_backend.h"

#include "win32/wide.h"

namespace krs::platform::detail {

namespace {

bool keepsAscii(uint32_t codePage)
{
    const char probe[] = "Az09 ~";
    wchar_t out[8] = {};
    const int got = MultiByteToWideChar(codePage, 0, probe, 6, out, 8);
    return got == 6 && std::wstring_view(out, 6) == L"Az09 ~";
}

}  // namespace

uint32_t systemAnsiCodePage()
{
    const UINT codePage = GetACP();
    return IsValidCodePage(codePage) && keepsAscii(codePage) ? codePage : 1252;
}

bool systemSupportsCodePage(uint32_t codePage)
{
    return IsValidCodePage(codePage) && keepsAscii(codePage);
}

bool systemToUtf16(uint32_t codePage, std::string_view bytes, std::u16string& out)
{
    out.clear();
    if (bytes.empty())
        return true;
    const int size = static_cast<int>(bytes.size());
    const int needed = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
    if (needed <= 0)
        return false;
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), needed);
    out = win32::narrowWide(wide.data(), wide.size());
    return true;
}

namespace {

// No best-fit look-alikes: a character the code page lacks is '?'.
bool appendConverted(uint32_t codePage, std::u16string_view text, std::string& out, bool* usedDefault)
{
    if (text.empty())
        return true;
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int size = static_cast<int>(text.size());
    const DWORD flags = WC_NO_BEST_FIT_CHARS;
    BOOL defaulted = FALSE;
    // UTF-7 and UTF-8 take no default character.
    BOOL* const asked = codePage == CP_UTF7 || codePage == CP_UTF8 ? nullptr : &defaulted;
    const char* const fill = asked ? "?" : nullptr;
    const int needed = WideCharToMultiByte(codePage, flags, wide, size, nullptr, 0, fill, asked);
    if (needed <= 0)
        return false;
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(needed));
    WideCharToMultiByte(codePage, flags, wide, size, out.data() + at, needed, fill, asked);
    if (usedDefault)
        *usedDefault = defaulted;
    return true;
}

bool isSurrogatePair(std::u16string_view text, size_t i)
{
    return i + 1 < text.size() && text[i] >= 0xD800 && text[i] <= 0xDBFF && text[i + 1] >= 0xDC00 &&
           text[i + 1] <= 0xDFFF;
}

}  // namespace

bool systemFromUtf16(uint32_t codePage, std::u16string_view text, std::string& out)
{
    out.clear();
    // A character outside the BMP that the code page cannot hold is one
    // default character, not one for each half of the pair.
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!isSurrogatePair(text, i))
            continue;
        if (!appendConverted(codePage, text.substr(start, i - start), out, nullptr))
            return false;
        std::string pair;
        bool defaulted = false;
        if (!appendConverted(codePage, text.substr(i, 2), pair, &defaulted))
            return false;
        out += defaulted ? std::string("?") : pair;
        start = i + 2;
        ++i;
    }
    return appendConverted(codePage, text.substr(start), out, nullptr);
}

}  // namespace krs::platform::detail
