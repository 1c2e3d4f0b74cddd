#pragma once

#include <krs/platform/api.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace krs::platform {

// The Windows error number of a file refused for its size.
inline constexpr uint32_t kErrorFileTooLarge = 223;

// The whole content of a small file (a genre list, a settings file), read at
// once. Nothing when it cannot be opened or read, when it is not a regular
// file, or when it holds more than maxBytes (kErrorFileTooLarge): memory taken
// is bounded by what the caller allows, even for a file that grows while it is
// read or that reports no size. An empty file gives an empty text.
KRS_PLATFORM_API std::optional<std::string> readSmallFile(std::u16string_view path,
                                                          uint64_t maxBytes);

// The short form of a path. Linux has no 8.3 names, so this is the
// canonical absolute path; nothing when the file does not exist.
KRS_PLATFORM_API std::optional<std::u16string> shortPathName(std::u16string_view path);

// What the Windows directory search tells of a file (a folder's size is 0).
// The calls below that fail set the last error: kErrorFileNotFound, or
// kErrorPathNotFound when a folder on the way is missing, kErrorAccessDenied,
// and so on.
struct FileFacts {
    uint64_t lastWriteTime = 0;  // 100-ns units since 1601-01-01 (FILETIME)
    uint64_t size = 0;
    bool isFolder = false;
};
KRS_PLATFORM_API std::optional<FileFacts> fileFacts(std::u16string_view path);
// True when something (file or folder) exists at the path.
KRS_PLATFORM_API bool pathExists(std::u16string_view path);

// The process's current folder; changing it affects every thread, as on
// Windows.
KRS_PLATFORM_API std::optional<std::u16string> currentDirectory();
KRS_PLATFORM_API bool setCurrentDirectory(std::u16string_view path);

}  // namespace krs::platform
