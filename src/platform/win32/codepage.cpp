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

bool systemFromUtf16(uint32_t codePage, std::u16string_view text, std::string& out)
{
    out.clear();
    if (text.empty())
        return true;
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int size = static_cast<int>(text.size());
    // No best-fit look-alikes: a character the code page lacks is '?'.
    const DWORD flags = WC_NO_BEST_FIT_CHARS;
    const int needed = WideCharToMultiByte(codePage, flags, wide, size, nullptr, 0, "?", nullptr);
    if (needed <= 0)
        return false;
    out.resize(static_cast<size_t>(needed));
    WideCharToMultiByte(codePage, flags, wide, size, out.data(), needed, "?", nullptr);
    return true;
}

}  // namespace krs::platform::detail
