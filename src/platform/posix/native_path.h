#pragma once

// Path helpers that the POSIX halves of the layer share.

#include <krs/platform/text.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace krs::platform::posix {

// The UTF-8 name the system takes; nothing when the text holds a NUL, which
// would silently cut the name short.
inline std::optional<std::string> nativePath(std::u16string_view path)
{
    if (path.find(u'\0') != std::u16string_view::npos)
        return std::nullopt;
    return toUtf8(path);
}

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
