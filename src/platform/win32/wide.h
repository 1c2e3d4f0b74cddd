#pragma once

// UTF-16 of the interfaces and the wide text of the Windows API are the same
// code units here (wchar_t is 16 bits on Windows), so conversions are views.

#include <windows.h>

#include <string>
#include <string_view>

namespace krs::platform::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline std::wstring wide(std::u16string_view text)
{
    return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

inline std::u16string narrowWide(const wchar_t* text, size_t length)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

inline std::u16string narrowWide(const wchar_t* text)
{
    return text ? narrowWide(text, wcslen(text)) : std::u16string();
}

// Calls that fill a caller's buffer and answer the length they need when it
// is too small (GetCurrentDirectoryW, GetModuleFileNameW's cousins).
template <class Fill>
std::u16string growingBuffer(Fill fill, size_t start = MAX_PATH)
{
    std::wstring buffer(start, L'\0');
    for (int round = 0; round < 8; ++round) {
        const DWORD got = fill(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (got == 0)
            return {};
        if (got < buffer.size())
            return narrowWide(buffer.data(), got);
        buffer.resize(static_cast<size_t>(got) + 1 > buffer.size() * 2 ? got + 1 : buffer.size() * 2);
    }
    return {};
}

}  // namespace krs::platform::win32
