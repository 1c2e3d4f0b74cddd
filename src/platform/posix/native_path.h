#pragma once

// Path helpers that the POSIX halves of the layer share.

#include <krs/platform/text.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace krs::platform::posix {

// The bytes the system takes for a name; nothing when the text holds a NUL,
// which would silently cut the name short, or is no name that bytes give
// (fileNameToUtf8).
inline std::optional<std::string> nativePath(std::u16string_view path)
{
    if (path.find(u'\0') != std::u16string_view::npos)
        return std::nullopt;
    return fileNameToUtf8(path);
}

// A name the system gave, as the layer's callers see it.
inline std::u16string pathFromNative(std::string_view name) { return fileNameFromUtf8(name); }

inline std::optional<std::string> canonicalPath(const std::string& path)
{
    char* const resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::nullopt;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

}  // namespace krs::platform::posix
