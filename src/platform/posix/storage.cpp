#include <krs/platform/storage.h>

#include "posix/native_path.h"
#include "posix/oserror.h"

#include <krs/platform/error.h>
#include <krs/platform/text.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace krs::platform {

namespace {

std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    // A service started without HOME still has an account.
    if (const passwd* account = ::getpwuid(::getuid()); account && account->pw_dir)
        return account->pw_dir;
    return "/";
}

// An environment variable that holds an absolute path, else nothing.
std::string absoluteVariable(const char* name)
{
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? std::string(value) : std::string();
}

// The size test keeps the root intact: "/a//" becomes "/a", but "/" and "//" both end as "/".
std::string withoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The fallback is appended only to the home folder, never to the variable's value. With
// HOME=/home/u and the variable unset or relative, ".config" gives "/home/u/.config"; a variable
// of "/data/cfg/" gives "/data/cfg".
std::string underHome(const char* variable, const char* fallback)
{
    std::string folder = absoluteVariable(variable);
    if (folder.empty()) {
        folder = homeFolder();
        if (folder.back() != '/')
            folder += '/';
        folder += fallback;
    }
    return withoutTrailingSlash(folder);
}

bool syncFolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // For "/file" the slash is at 0 and the substring would be empty, so the root is named
    // outright.
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers
        // the remaining 6.
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace

std::u16string userSettingsFolder()
{
    return posix::pathFromNative(underHome("XDG_CONFIG_HOME", ".config"));
}

std::u16string machineSettingsFolder()
{
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    if (dirs) {
        const std::string_view list(dirs);
        const std::string first(list.substr(0, list.find(':')));
        if (!first.empty() && first[0] == '/')
            return posix::pathFromNative(withoutTrailingSlash(first));
    }
    return u"/etc/xdg";
}

std::u16string userCacheFolder()
{
    return posix::pathFromNative(underHome("XDG_CACHE_HOME", ".cache"));
}

bool createFolderPath(std::u16string_view path)
{
    const auto name = posix::nativePath(path);
    if (!name || name->empty()) {
        setLastError(kErrorInvalidParameter);
        return false;
    }
    // Each folder on the way, from the top: "/a/b" makes "/a", then "/a/b".
    size_t start = 0;
    // For "/a/b" the prefixes are "" (skipped), "/a" and "/a/b"; start then becomes 5, past the
    // size of 4, and the loop ends.
    while (start <= name->size()) {
        size_t end = name->find('/', start);
        if (end == std::string::npos)
            end = name->size();
        const std::string prefix = name->substr(0, end);
        start = end + 1;
        if (prefix.empty())
            continue;
        // A folder that exists already, or that another process makes at the same moment, is no
        // failure. New ones are open to their owner only.
        if (::mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST)
            continue;
        setLastError(posix::errorFromErrno(errno, prefix));
        return false;
    }
    // EEXIST is also reported for a plain file, so the full path is checked to be a folder; stat
    // follows a symbolic link to one.
    struct stat facts {};
    if (::stat(name->c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode)) {
        setLastError(kErrorPathNotFound);
        return false;
    }
    return true;
}

bool replaceFileContents(std::u16string_view path, std::string_view bytes)
{
    const auto name = posix::nativePath(path);
    if (!name || name->empty() || name->back() == '/') {
        setLastError(kErrorInvalidParameter);
        return false;
    }
    // A name of its own per call, so that two writers never share a
    // half-written temporary; O_EXCL refuses a name someone planted. The
    // person's umask decides the permissions, as for any file they write.
    static std::atomic<uint32_t> serial{0};
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // The temporary sits in the target's folder because rename cannot cross file systems.
        // Process 12 with serial 3 writes "/a/f" through "/a/f.tmp12.3".
        temporary = *name + ".tmp" + std::to_string(::getpid()) + "." +
                    std::to_string(serial.fetch_add(1));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        setLastError(posix::errorFromErrno(errno, *name));
        return false;
    }
    // The data is synced before the rename, so that after a crash the final name does not lead to
    // contents that never reached the disk.
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    // Saved now because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), name->c_str()) != 0) {
        // If writing succeeded, it was the rename that failed and errno is its own. It is read
        // before unlink can change it.
        const int failure = written ? errno : error;
        ::unlink(temporary.c_str());
        setLastError(posix::errorFromErrno(failure, *name));
        return false;
    }
    // The rename itself must reach the disk before the change counts as made.
    syncFolderOf(*name);
    return true;
}

}  // namespace krs::platform
