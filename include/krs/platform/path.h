#pragma once

#include <krs/platform/api.h>

#include <string>
#include <string_view>

namespace krs::platform {

// Both '/' and '\' separate folders when a path is taken apart, so that paths
// written for either convention split the same way. Joining uses '/'.
inline constexpr char16_t kPathSeparator = u'/';
KRS_PLATFORM_API bool isPathSeparator(char16_t c);

// A path taken apart as the Windows runtime's splitpath does: drive (always
// empty here), folder with its trailing separator, file name without its
// extension, and extension with its leading dot (empty when there is none).
struct PathParts {
    std::u16string drive;
    std::u16string folder;
    std::u16string name;
    std::u16string extension;
};
KRS_PLATFORM_API PathParts splitPath(std::u16string_view path);

// Extension without its dot ("wav" for "a/b.wav"; empty for "a.d/b").
KRS_PLATFORM_API std::u16string extensionOf(std::u16string_view path);
// Drive and folder, ending with a separator; empty for a bare file name.
KRS_PLATFORM_API std::u16string folderOf(std::u16string_view path);
// True when the text ends with either separator.
KRS_PLATFORM_API bool endsWithSeparator(std::u16string_view path);
// folder + name, with one separator added when folder does not end with one;
// an empty folder gives the name alone.
KRS_PLATFORM_API std::u16string joinPath(std::u16string_view folder, std::u16string_view name);

}  // namespace krs::platform
