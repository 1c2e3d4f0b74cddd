#pragma once

// Path helpers that the POSIX halves of the layer share.

#include <krs/platform/text.h>

#include <cstdlib>
#include <memory>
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
    // Held by its owner while the copy is made, which may fail.
    const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    if (!resolved)
        return std::nullopt;
    return std::string(resolved.get());
}

}  // namespace krs::platform::posix
