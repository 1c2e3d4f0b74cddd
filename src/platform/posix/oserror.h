#pragma once

// Windows error numbers for what the POSIX calls leave in errno.

#include <krs/platform/file.h>
#include <krs/platform/types.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include <sys/stat.h>

namespace krs::platform::posix {

// Windows numbers that only the POSIX realisation needs to name.
inline constexpr uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorFilenameTooLong = 206;
inline constexpr uint32_t kErrorAlreadyExists = 183;

// True when the folder that would hold path exists. Windows tells "file not
// found" (2) from "path not found" (3) by this, where POSIX has ENOENT for
// both.
inline bool parentFolderExists(const std::string& path)
{
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    const size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos)
        return true;  // a name in the current folder
    const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    struct stat facts {};
    return ::stat(parent.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

// The Windows error for errno value error, left by an operation on path.
inline uint32_t errorFromErrno(int error, const std::string& path)
{
    switch (error) {
    case ENOENT:
        return !path.empty() && parentFolderExists(path) ? kErrorFileNotFound
                                                         : kErrorPathNotFound;
    case ENOTDIR:
    case ELOOP:
        return kErrorPathNotFound;
    case ENAMETOOLONG:
        return kErrorFilenameTooLong;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:  // opening a folder as a file is refused so on Windows
        return kErrorAccessDenied;
    case EBUSY:
    case ETXTBSY:
        return kErrorSharingViolation;
    case EEXIST:
        return kErrorAlreadyExists;
    case EBADF:
        return kErrorInvalidHandle;
    case ENOMEM:
        return kErrorNotEnoughMemory;
    case EINVAL:
        return kErrorInvalidParameter;
    case EMFILE:
    case ENFILE:
        return kErrorTooManyOpenFiles;
    case ENOSPC:
    case EDQUOT:
        return kErrorDiskFull;
    case EFBIG:  // beyond the file system's or the process's file size limit: the disk is not full
        return kErrorFileTooLarge;
    default:
        return kErrorGenFailure;
    }
}

}  // namespace krs::platform::posix
