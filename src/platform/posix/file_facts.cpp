#include <krs/platform/file.h>

#include "posix/native_path.h"
#include "posix/oserror.h"

#include <krs/platform/error.h>
#include <krs/platform/text.h>

#include <climits>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace krs::platform {

namespace {

using posix::canonicalPath;
using posix::nativePath;

constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr uint64_t kFileTimeUnitsPerSecond = 10'000'000;

// Counts 100-nanosecond units since 1601: second 0 of 1970 gives 116444736000000000. Times before
// 1601 become 0 and those too late to fit become UINT64_MAX.
uint64_t fileTimeFrom(int64_t seconds, int64_t nanoseconds)
{
    if (seconds < -kSecondsFrom1601To1970)
        return 0;
    const auto since1601 = static_cast<uint64_t>(seconds + kSecondsFrom1601To1970);
    // The limit leaves one whole second spare, so adding the fraction below cannot wrap round.
    if (since1601 > (UINT64_MAX - kFileTimeUnitsPerSecond) / kFileTimeUnitsPerSecond)
        return UINT64_MAX;
    return since1601 * kFileTimeUnitsPerSecond + static_cast<uint64_t>(nanoseconds) / 100;
}

}  // namespace

std::optional<std::u16string> shortPathName(std::u16string_view path)
{
    const std::optional<std::string> name = nativePath(path);
    if (!name) {
        setLastError(kErrorInvalidParameter);
        return std::nullopt;
    }
    const std::optional<std::string> canonical = canonicalPath(*name);
    if (!canonical) {
        setLastError(posix::errorFromErrno(errno, *name));
        return std::nullopt;
    }
    return posix::pathFromNative(*canonical);
}

std::optional<FileFacts> fileFacts(std::u16string_view path)
{
    const std::optional<std::string> name = nativePath(path);
    if (!name) {
        setLastError(kErrorInvalidParameter);
        return std::nullopt;
    }
    struct stat facts {};
    // stat follows symbolic links, so the facts are the target's and a dangling link fails.
    if (::stat(name->c_str(), &facts) != 0) {
        setLastError(posix::errorFromErrno(errno, *name));
        return std::nullopt;
    }
    FileFacts result;
    result.lastWriteTime = fileTimeFrom(facts.st_mtim.tv_sec, facts.st_mtim.tv_nsec);
    result.isFolder = S_ISDIR(facts.st_mode);
    result.size = result.isFolder ? 0 : static_cast<uint64_t>(facts.st_size);
    return result;
}

bool pathExists(std::u16string_view path)
{
    const std::optional<std::string> name = nativePath(path);
    if (!name) {
        setLastError(kErrorInvalidParameter);
        return false;
    }
    struct stat facts {};
    if (::stat(name->c_str(), &facts) != 0) {
        setLastError(posix::errorFromErrno(errno, *name));
        return false;
    }
    return true;
}

std::optional<std::u16string> currentDirectory()
{
    std::vector<char> buffer(PATH_MAX);
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) {
            setLastError(posix::errorFromErrno(errno, "."));
            return std::nullopt;
        }
        buffer.resize(buffer.size() * 2);
    }
    return posix::pathFromNative(buffer.data());
}

bool setCurrentDirectory(std::u16string_view path)
{
    const std::optional<std::string> name = nativePath(path);
    if (!name) {
        setLastError(kErrorInvalidParameter);
        return false;
    }
    // Changes the directory for the whole process, so relative paths in other threads move too.
    if (chdir(name->c_str()) != 0) {
        setLastError(posix::errorFromErrno(errno, *name));
        return false;
    }
    return true;
}

}  // namespace krs::platform
