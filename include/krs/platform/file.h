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

// The short form of a path: on Windows the system's (8.3 names where the
// volume keeps them) of the full path; Linux has no 8.3 names, so there it is
// the canonical absolute path. Nothing when the file does not exist.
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

// Open files, as the Windows file handle functions give them. A handle is an
// opaque value that the layer looks up again; a closed or unknown one is
// refused with kErrorInvalidHandle, never followed.
using FileHandle = struct FileTag*;

// What the opener will do with the file (combine both for reading and
// writing), and what it lets others do while it holds the file open.
inline constexpr uint32_t kFileAccessRead = 1;
inline constexpr uint32_t kFileAccessWrite = 2;
inline constexpr uint32_t kFileShareRead = 1;
inline constexpr uint32_t kFileShareWrite = 2;

// What to do when the file does or does not exist.
enum class FileDisposition : uint32_t {
    OpenExisting,  // fails with kErrorFileNotFound when missing
    CreateAlways,  // created, or emptied when it exists
    OpenAlways,    // created when missing, kept as it is otherwise
};

// Opens a file; null with the last error set on failure. Share modes are
// those of Windows: an open fails with kErrorSharingViolation when it asks
// for an access that an earlier opener does not share, or when it does not
// share an access that an earlier opener holds. They are enforced between
// all openers in this process, and between processes where the file system
// keeps open-file-description locks (local file systems do; elsewhere, and
// for an opener with write access only, within the process only). A file
// that CreateAlways would empty is emptied only once the share check has
// passed.
KRS_PLATFORM_API FileHandle createFile(std::u16string_view path, uint32_t access,
                                       uint32_t share, FileDisposition disposition);
// Ends the handle and its share claims; false for an unknown handle.
KRS_PLATFORM_API bool closeFile(FileHandle file);
// Transfer at the handle's position, which moves on by what was moved. A
// read at the end transfers 0 and succeeds. False with the last error set
// on failure; *done then holds what was transferred before it.
KRS_PLATFORM_API bool readFile(FileHandle file, void* buffer, uint32_t count, uint32_t* done);
KRS_PLATFORM_API bool writeFile(FileHandle file, const void* buffer, uint32_t count,
                                uint32_t* done);
// Moves the position (origin 0 start, 1 current, 2 end) and gives the new
// one; nothing, with kErrorNegativeSeek, for a position before the start.
KRS_PLATFORM_API std::optional<int64_t> setFilePointer(FileHandle file, int64_t offset,
                                                       uint32_t origin);
KRS_PLATFORM_API std::optional<uint64_t> fileSize(FileHandle file);
// Ends the file at the handle's position; the handle needs write access.
KRS_PLATFORM_API bool setEndOfFile(FileHandle file);

inline constexpr uint32_t kErrorNegativeSeek = 131;
inline constexpr uint32_t kErrorDiskFull = 112;

// Test hook: after `bytes` more bytes have been written through writeFile
// (by any handle of the process), every write fails with kErrorDiskFull, as
// on a full disk; the write that crosses the limit transfers the bytes up to
// it first. std::nullopt lifts the limit. Meant for tests that prove a failed
// save leaves a file's audio intact; a host has no use for it.
KRS_PLATFORM_API void failFileWritesAfter(std::optional<uint64_t> bytes);

}  // namespace krs::platform
